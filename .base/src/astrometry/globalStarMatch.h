#pragma once
// global_star_match: the transform between the star lists of two frames, found with
// no prior guess of offset, rotation or scale. Similar triangles of the brightest
// stars vote for correspondences, RANSAC fits an affine transform to them, mutual
// nearest neighbours under that transform grow the pairs, and a final fit gives the
// inliers and residuals. Stateless free functions; any thread, concurrently.
#include <cstdint>
#include <utility>
#include <vector>

#include "astrometry/star.h"
#include "common/vecmath.h"

namespace kelvo::global_star_match {

// Every caller fills every field.
struct Params {
  int32_t brightest = 0;        // stars per frame for triangles, passes (a) and (b)
  int32_t widerBrightest = 0;   // stars per frame for triangles, pass (c)
  float triangleTolerance = 0;  // on the triangle shape ratios
  float scaleMin = 0;           // scale limits of pass (a); 0 or less is off
  float scaleMax = 0;
  float mutualRadius = 0;     // pixels: largest distance of a mutual-nearest pair
  float ransacThreshold = 0;  // pixels: RANSAC reprojection threshold
  int32_t minInliers = 0;
  float minInlierRatio = 0;
};

using IndexPair = std::pair<int32_t, int32_t>;  // index into the first list, into the second

struct Result {
  bool ok = false;
  mat3 transform;                  // first list's pixels onto the second's
  std::vector<IndexPair> matches;  // inlier pairs
  int32_t triangles = 0;           // pairs voted by triangles
  int32_t expanded = 0;            // mutual-nearest pairs of the final fit
  int32_t inliers = 0;
  float ratio = 0;          // inliers / smaller list size
  float rms = 0, mean = 0;  // pixels, of the inlier residuals
};

Result match(const std::vector<Star>& first, const std::vector<Star>& second, const Params& params);

// The transformed point; (NaN, NaN) when W is not finite or |W| < 1e-8.
vec2 applyTransform(const mat3& transform, vec2 point);

// --- The steps of match, usable on their own.

struct RankedStar {
  int32_t index = 0;  // into the star list
  float x = 0, y = 0;
};

// Vertices ordered by the side opposite them: longest, middle, shortest.
struct Triangle {
  int32_t vertex[3] = {};  // into the ranked list
  float longest = 0;       // pixels
  float r1 = 0;            // middle / longest
  float r2 = 0;            // shortest / longest
  float orientation = 0;   // (P1 - P0) x (P2 - P0)
};

// The `count` brightest stars: flux descending, then rank key ascending, stable.
std::vector<RankedStar> brightestStars(const std::vector<Star>& stars, int32_t count);

// The triangles of every triple with a distinct vertex order, by r1 then r2.
std::vector<Triangle> buildTriangles(const std::vector<RankedStar>& ranked);

// Star pairs (star-list indices) voted by similar triangles of the same handedness,
// with the scale between the lists limited by scaleMin / scaleMax when above 0.
std::vector<IndexPair> triangleVotePairs(const std::vector<RankedStar>& a,
                                         const std::vector<RankedStar>& b, float tolerance,
                                         float scaleMin, float scaleMax);

// RANSAC affine fit of second ~ transform(first) over the pairs. False for fewer than
// 3 pairs, no fit, or a transform that is degenerate or a reflection (determinant not
// at least 1e-8). The mask gets 1 for each inlier pair.
bool fitAffineRansac(const std::vector<Star>& first, const std::vector<Star>& second,
                     const std::vector<IndexPair>& pairs, float threshold, mat3& transform,
                     std::vector<uint8_t>* inlierMask = nullptr);

// Pairs (i, j), in order of i, that are each other's nearest under the transform and
// at most `radius` apart.
std::vector<IndexPair> mutualNearestPairs(const std::vector<Star>& first,
                                          const std::vector<Star>& second, const mat3& transform,
                                          float radius);

}  // namespace kelvo::global_star_match

/*
 * Finds the transform between two frames' star lists with no prior guess of offset, rotation or
 * scale. match tries up to three passes of triangle voting: scale-limited, then unlimited, then
 * with more stars. Each pass fits RANSAC to the voted pairs, grows them with mutual nearest
 * neighbours and refits twice, then a final masked fit gives the inliers and residual statistics.
 * The first pass that meets the inlier thresholds ends the search; otherwise the pass with the
 * most inliers is kept. No state is shared, so calls may run concurrently.
 */
#include "astrometry/globalStarMatch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "common/log.h"

namespace kelvo::global_star_match {

namespace {

// OpenCV's 2 x 3 affine result [a b c; d e f] as a mat3; identity for any other shape.
mat3 toMat3(const cv::Mat& result) {
  mat3 out;
  if (result.rows != 2 || result.cols != 3) return out;
  cv::Mat m;
  result.convertTo(m, CV_64F);
  // mat3 is filled column by column, the same layout applyTransform reads: a and d go to the first
  // column, b and e to the second, and the translation c and f to the third. The bottom row keeps
  // its default.
  out.m[0] = float(m.at<double>(0, 0));
  out.m[1] = float(m.at<double>(1, 0));
  out.m[3] = float(m.at<double>(0, 1));
  out.m[4] = float(m.at<double>(1, 1));
  out.m[6] = float(m.at<double>(0, 2));
  out.m[7] = float(m.at<double>(1, 2));
  return out;
}

// The transform of the star has finite X and Y and a W fit to divide by.
bool projectsCleanly(const mat3& t, const Star& star) {
  // Uses double arithmetic and requires |W| of at least 1e-5, which is stricter than
  // applyTransform's 1e-8, so every pair that passes here also projects when match computes its
  // residuals.
  const double x = star.x, y = star.y;
  const double X = t.m[0] * x + t.m[3] * y + t.m[6];
  const double Y = t.m[1] * x + t.m[4] * y + t.m[7];
  const double W = t.m[2] * x + t.m[5] * y + t.m[8];
  return std::isfinite(X) && std::isfinite(Y) && std::isfinite(W) && std::fabs(W) >= 1e-5;
}

// One triangle-voting attempt: how many brightest stars to take from each list, and the scale
// limits (0 means no limit).
struct Pass {
  int32_t count;
  float scaleMin, scaleMax;
};

}  // namespace

vec2 applyTransform(const mat3& transform, vec2 point) {
  const float* m = transform.m;
  const double x = point.x, y = point.y;
  const double w = m[2] * x + m[5] * y + m[8];
  // Gives NaN instead of dividing by a tiny or non-finite w, so callers can drop the point with an
  // isfinite test, as mutualNearestPairs and match do.
  if (!std::isfinite(w) || std::fabs(w) < 1e-8) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {nan, nan};
  }
  return {float((m[0] * x + m[3] * y + m[6]) / w), float((m[1] * x + m[4] * y + m[7]) / w)};
}

bool fitAffineRansac(const std::vector<Star>& first, const std::vector<Star>& second,
                     const std::vector<IndexPair>& pairs, float threshold, mat3& transform,
                     std::vector<uint8_t>* inlierMask) {
  // An affine fit needs at least three correspondences.
  if (pairs.size() < 3) return false;
  std::vector<cv::Point2f> source, destination;
  source.reserve(pairs.size());
  destination.reserve(pairs.size());
  for (const auto& [i, j] : pairs) {
    source.emplace_back(first[i].x, first[i].y);
    destination.emplace_back(second[j].x, second[j].y);
  }
  cv::Mat inliers;
  // Uses threshold as the reprojection limit in pixels, with at most 2000 iterations, 0.995
  // confidence and 10 refinement iterations.
  const cv::Mat result =
      cv::estimateAffine2D(source, destination, inliers, cv::RANSAC, threshold, 2000, 0.995, 10);
  if (result.empty() || inliers.empty()) return false;
  transform = toMat3(result);
  if (inlierMask) {
    inlierMask->assign(pairs.size(), 0);
    // Reshapes the mask to a single column so that element k belongs to pair k whatever shape it
    // came back in. The k bound covers a mask shorter than pairs.
    const cv::Mat mask = inliers.reshape(1, int(inliers.total()));
    for (size_t k = 0; k < pairs.size() && k < mask.total(); ++k) {
      (*inlierMask)[k] = mask.at<uint8_t>(int(k)) ? 1 : 0;
    }
  }
  // A reflection is refused: frames of one sky keep their handedness, and without this
  // the wider passes' chance votes can still lead RANSAC to a mirrored copy's pairs.
  const double det = determinant(transform);
  return std::isfinite(det) && det >= 1e-8;
}

std::vector<IndexPair> mutualNearestPairs(const std::vector<Star>& first,
                                          const std::vector<Star>& second, const mat3& transform,
                                          float radius) {
  // Brute force over every pair of stars, O(first × second). A pair survives only if each star is
  // the other's nearest. Example: if first stars 0 and 1 both have second star 5 as their nearest,
  // star 5 keeps whichever is closer, and the other first star gets no pair.
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<int32_t> nearestOfFirst(first.size(), -1), nearestOfSecond(second.size(), -1);
  std::vector<double> bestFirst(first.size(), inf), bestSecond(second.size(), inf);
  // Scanning both lists in order with strict comparisons lets the earlier star win ties.
  for (size_t i = 0; i < first.size(); ++i) {
    const vec2 p = applyTransform(transform, {first[i].x, first[i].y});
    // A first star that does not project is never any second star's nearest.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    for (size_t j = 0; j < second.size(); ++j) {
      const double dx = double(second[j].x) - p.x, dy = double(second[j].y) - p.y;
      const double d2 = dx * dx + dy * dy;
      if (d2 < bestFirst[i]) {
        bestFirst[i] = d2;
        nearestOfFirst[i] = int32_t(j);
      }
      if (d2 < bestSecond[j]) {
        bestSecond[j] = d2;
        nearestOfSecond[j] = int32_t(i);
      }
    }
  }
  std::vector<IndexPair> pairs;
  const double radius2 = double(radius) * radius;
  for (size_t i = 0; i < first.size(); ++i) {
    const int32_t j = nearestOfFirst[i];
    // Compares squared distances, so no square root is taken. j is -1 when the first star did not
    // project or the second list is empty.
    if (j >= 0 && nearestOfSecond[j] == int32_t(i) && bestFirst[i] <= radius2) {
      pairs.emplace_back(int32_t(i), j);
    }
  }
  return pairs;
}

Result match(const std::vector<Star>& first, const std::vector<Star>& second,
             const Params& params) {
  // Returns a default Result (ok false, no inliers) without logging.
  if (first.size() < 4 || second.size() < 4) return {};
  const Pass passes[] = {{params.brightest, params.scaleMin, params.scaleMax},
                         {params.brightest, 0, 0},
                         {params.widerBrightest, 0, 0}};
  // The denominator of ratio. Example: 40 inliers between lists of 200 and 80 stars gives 0.5.
  const size_t smaller = std::min(first.size(), second.size());
  Result best;
  bool reached = false;
  for (const Pass& pass : passes) {
    const std::vector<IndexPair> voted =
        triangleVotePairs(brightestStars(first, pass.count), brightestStars(second, pass.count),
                          params.triangleTolerance, pass.scaleMin, pass.scaleMax);
    if (voted.size() < 3) continue;
    mat3 transform;
    if (!fitAffineRansac(first, second, voted, params.ransacThreshold, transform)) continue;

    std::vector<IndexPair> expanded =
        mutualNearestPairs(first, second, transform, params.mutualRadius);
    // Two refinement rounds, each refitting on the grown pairs and growing them again. A failed
    // refit keeps the previous transform and its pairs.
    for (int round = 0; round < 2; ++round) {
      mat3 refit;
      if (!fitAffineRansac(first, second, expanded, params.ransacThreshold, refit)) break;
      transform = refit;
      expanded = mutualNearestPairs(first, second, transform, params.mutualRadius);
    }
    if (expanded.size() < 3) continue;

    std::vector<uint8_t> mask;
    // This final fit supplies both the reported transform and the mask that chooses which expanded
    // pairs count as inliers.
    if (!fitAffineRansac(first, second, expanded, params.ransacThreshold, transform, &mask))
      continue;
    // If any pair's first star projects with W near zero, the whole pass is rejected.
    const bool clean = std::all_of(expanded.begin(), expanded.end(), [&](const IndexPair& p) {
      return projectsCleanly(transform, first[p.first]);
    });
    if (!clean) continue;

    Result outcome;
    outcome.transform = transform;
    double sum = 0, sumSquares = 0;
    for (size_t k = 0; k < expanded.size(); ++k) {
      if (!mask[k]) continue;
      const Star& a = first[expanded[k].first];
      const Star& b = second[expanded[k].second];
      const vec2 p = applyTransform(transform, {a.x, a.y});
      const double residual = std::hypot(double(p.x) - b.x, double(p.y) - b.y);
      if (!std::isfinite(residual)) continue;
      outcome.matches.push_back(expanded[k]);
      sum += residual;
      sumSquares += residual * residual;
    }
    outcome.inliers = int32_t(outcome.matches.size());
    outcome.ratio = float(double(outcome.inliers) / double(smaller));  // both lists hold 4 or more
    if (outcome.inliers > 0) {
      outcome.rms = float(std::sqrt(sumSquares / outcome.inliers));
      outcome.mean = float(sum / outcome.inliers);
    }
    outcome.triangles = int32_t(voted.size());
    outcome.expanded = int32_t(expanded.size());
    outcome.ok = outcome.ratio >= params.minInlierRatio && outcome.inliers >= params.minInliers;

    const bool stop = outcome.ok;
    // A later pass replaces best only with strictly more inliers, so on a tie the earlier pass is
    // kept.
    if (!reached || outcome.inliers > best.inliers) best = std::move(outcome);
    reached = true;
    if (stop) break;
  }
  // No pass reached a clean final fit: returns a default Result, and nothing is logged.
  if (!reached) return {};
  log_file::global().message(
      "[global-star-match] ok=%d triangles=%d expanded=%d inliers=%d ratio=%.3f rms=%.3f mean=%.3f",
      int(best.ok), best.triangles, best.expanded, best.inliers, double(best.ratio),
      double(best.rms), double(best.mean));
  return best;
}

}  // namespace kelvo::global_star_match

#pragma once
// Quads: figures of four stars described by their six distances normalised by the
// longest, which rotation, scale and shift leave unchanged. Built from image stars
// (pixels) and from catalogue stars on the tangent plane (arcseconds), matched by
// shape, filtered to one scale and rotation and turned into point pairs for the fit.
// Pure functions; any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "astrometry/plateSolver/detect.h"

namespace kelvo::plateSolver::detail {

struct Quad {
  double longest = 0;
  double ratios[5] = {};  // the other distances / longest, descending
  double cx = 0, cy = 0;  // centre: mean of the four positions
  double direction = 0;   // of the longest side, radians in [0, pi)
};

struct QuadMatch {
  uint64_t image = 0, catalog = 0;  // quad indices
  double scale = 0;  // image longest / catalogue longest
};

using Points = std::vector<std::pair<double, double>>;

// False for a degenerate figure (longest side below 1e-10).
bool makeQuad(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
              Quad& quad);

// Quads of an unsorted list (the image) and of a list sorted by x (the catalogue);
// imageStarCount picks the builder alike for both.
void buildQuads(const std::vector<Star>& stars, size_t imageStarCount, std::vector<Quad>& quads);
void buildQuadsPresorted(const std::vector<Star>& stars, size_t imageStarCount,
                         std::vector<Quad>& quads);

// Sorts by the smallest ratio, ascending, as findMatchesSorted needs.
void sortCatalogQuads(std::vector<Quad>& quads);

void findMatchesSorted(const std::vector<Quad>& imageQuads, const std::vector<Quad>& catalogQuads,
                       double tolerance, std::vector<QuadMatch>& matches);
void filterByScale(const std::vector<QuadMatch>& matches, double tolerance,
                   std::vector<QuadMatch>& kept);
// The largest group agreeing on scale and rotation, direct or mirrored.
void voteFilter(const std::vector<Quad>& imageQuads, const std::vector<Quad>& catalogQuads,
                const std::vector<QuadMatch>& matches, double tolerance, std::vector<QuadMatch>& kept);
// The centres of each match's two quads.
void extractStarPairs(const std::vector<Quad>& imageQuads, const std::vector<Quad>& catalogQuads,
                      const std::vector<QuadMatch>& matches, Points& imagePoints,
                      Points& catalogPoints);

// Appends quads to a list unless one already kept in the same bucket of a coarse
// spatial hash of centres lies within a pixel in x and in y; a bucket remembers at most
// 10 quads. Borrows the list; one thread.
class QuadDeduplicator {
public:
  static constexpr size_t kRemembered = 10;

  QuadDeduplicator(size_t buckets, std::vector<Quad>& out)
      : buckets_(buckets), counts_(buckets, 0), out_(out) {}
  // True when the quad was appended.
  bool add(const Quad& quad);

private:
  std::vector<std::array<uint32_t, kRemembered>> buckets_;  // indices into out
  std::vector<uint8_t> counts_;
  std::vector<Quad>& out_;
};

// How many neighbours findManyQuads takes per star for these counts; 0 when the
// nearest-neighbour builder applies instead.
int neighbourhoodSize(size_t starCount, size_t imageStarCount);

}  // namespace kelvo::plateSolver::detail

#pragma once
// Quads: figures of four stars described by their six distances normalised by the
// longest, which rotation, scale and shift leave unchanged. Built from image stars
// (pixels) and from catalogue stars on the tangent plane (arcseconds), matched by
// shape, filtered to one scale and rotation and turned into point pairs for the fit.
// Pure functions; any thread.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// Memory the builders, the sort and the matcher reuse from call to call, so that a
// search building and matching quads cell after cell does not touch fresh pages for
// each cell. Contents between calls mean nothing.
struct QuadScratch {
  struct Centre {
    double x, y;
  };
  std::unique_ptr<Centre[]> centres;  // the deduplicator's buckets, never cleared
  size_t centreCapacity = 0;
  std::vector<uint8_t> counts;
  std::vector<std::pair<uint64_t, uint32_t>> sortKeys, spareKeys;
  std::vector<Quad> sorted;
  std::vector<uint64_t> found;
};

// False for a degenerate figure (longest side below 1e-10).
bool makeQuad(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
              Quad& quad);

// Quads of an unsorted list (the image) and of a list sorted by x (the catalogue);
// imageStarCount picks the builder alike for both.
void buildQuads(const std::vector<Star>& stars, size_t imageStarCount, std::vector<Quad>& quads);
void buildQuadsPresorted(const std::vector<Star>& stars, size_t imageStarCount, std::vector<Quad>& quads,
                         QuadScratch& scratch);

// Sorts by the smallest ratio, ascending, as findMatchesSorted needs.
void sortCatalogQuads(std::vector<Quad>& quads, QuadScratch& scratch);

// Every pair whose five ratios agree within the tolerance, ordered by image quad, then
// by catalogue quad.
void findMatchesSorted(const std::vector<Quad>& imageQuads, const std::vector<Quad>& catalogQuads,
                       double tolerance, std::vector<QuadMatch>& matches);

// The image quads' shapes on a grid over their two smallest ratios, cells at least a
// tolerance wide, so that a catalogue quad is compared only with the image quads of
// the cells around its own shape. Built once per solve and searched for the catalogue
// quads of every candidate cell. Borrows the image quads; read-only once built, so
// any thread may search it.
class QuadShapeIndex {
public:
  QuadShapeIndex(const std::vector<Quad>& imageQuads, double tolerance);
  // The matches findMatchesSorted gives for the indexed quads.
  void match(const std::vector<Quad>& catalogQuads, std::vector<QuadMatch>& matches, QuadScratch& scratch) const;

private:
  struct Entry {
    std::array<float, 5> ratios;
    uint32_t image;
  };

  size_t cellOf(double ratio) const;

  const std::vector<Quad>& imageQuads_;
  double tolerance_;
  float reach_;       // the single-precision tolerance of the first test
  double cellWidth_;
  size_t side_;       // cells along each ratio
  std::vector<uint32_t> cellStart_;  // side x side + 1 offsets into entries_
  std::vector<Entry> entries_;       // by cell (fourth ratio, then fifth), image order within
};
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
// 10 quads. Borrows the list and the scratch memory; one thread.
class QuadDeduplicator {
public:
  static constexpr size_t kRemembered = 10;

  QuadDeduplicator(size_t buckets, std::vector<Quad>& out, QuadScratch& scratch);
  // True when the quad was appended.
  bool add(const Quad& quad) {
    return add(quad.cx, quad.cy, [&](Quad& q) {
      q = quad;
      return true;
    });
  }
  // The same for the quad make(Quad&) fills in, whose centre will be (cx, cy); make
  // returns false for a degenerate figure. A quad that would be dropped is never made,
  // which spares most of the figures overlapping neighbourhoods repeat.
  template <class Make>
  bool add(double cx, double cy, Make&& make) {
    const size_t b = bucketOf(cx, cy);
    const QuadScratch::Centre* kept = &buckets_[b * kRemembered];
    for (size_t k = 0; k < counts_[b]; ++k) {
      if (std::fabs(kept[k].x - cx) < 1 && std::fabs(kept[k].y - cy) < 1) return false;
    }
    Quad quad;
    if (!make(quad)) return false;
    if (counts_[b] < kRemembered) buckets_[b * kRemembered + counts_[b]++] = {cx, cy};
    out_.push_back(quad);
    return true;
  }

private:
  size_t bucketOf(double cx, double cy) const;

  size_t bucketCount_;
  QuadScratch::Centre* buckets_;  // kRemembered kept centres per bucket
  uint8_t* counts_;
  std::vector<Quad>& out_;
};

// How many neighbours findManyQuads takes per star for these counts; 0 when the
// nearest-neighbour builder applies instead.
int neighbourhoodSize(size_t starCount, size_t imageStarCount);

}  // namespace kelvo::plateSolver::detail

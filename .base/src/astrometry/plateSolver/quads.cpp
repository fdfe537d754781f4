/*
 * Builds quads from star lists: four stars described by their five distance ratios, longest side,
 * centre and the direction of the longest side. Near-duplicate quads are dropped by centre. Image
 * quads are indexed on a grid of their two smallest ratios, and catalogue quads are matched
 * against that grid. The matches are then thinned by votes on scale and rotation and by scale, and
 * turned into paired centres for the plate fit. QuadScratch carries reusable buffers between
 * calls, and each QuadDeduplicator built on a scratch resets its bucket counts.
 */
#include "astrometry/plateSolver/quads.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>

namespace kelvo::plateSolver::detail {
namespace {

// The centre uses the same expression and order as makeQuad, so the deduplicator's key agrees
// exactly with the quad's stored cx and cy.
void addQuad(QuadDeduplicator& dedup, const Star& a, const Star& b, const Star& c, const Star& d) {
  // The centre as makeQuad forms it.
  dedup.add((a.x + b.x + c.x + d.x) / 4, (a.y + b.y + c.y + d.y) / 4,
            [&](Quad& quad) { return makeQuad(a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y, quad); });
}

double distanceSquared(const Star& a, const Star& b) {
  return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

void findManyQuads(const std::vector<Star>& stars, int k, std::vector<Quad>& quads, QuadScratch& scratch) {
  const size_t n = stars.size();
  if (n < size_t(k)) return;
  std::vector<std::array<int, 4>> combinations;
  for (int a = 0; a < k; ++a) {
    for (int b = a + 1; b < k; ++b) {
      for (int c = b + 1; c < k; ++c) {
        for (int d = c + 1; d < k; ++d) combinations.push_back({a, b, c, d});
      }
    }
  }
  const size_t product = n * combinations.size();
  quads.reserve(quads.size() + product);
  // One bucket per four candidate quads. Below 68 candidates this gives 16, the same as product 67
  // would.
  QuadDeduplicator dedup(product > 67 ? product / 4 : 16, quads, scratch);
  std::vector<std::pair<double, size_t>> nearest;  // sorted by distance
  for (size_t i = 0; i < n; ++i) {
    nearest.clear();
    for (size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const double d = distanceSquared(stars[i], stars[j]);
      if (d <= 1) continue;
      // A full list only takes a star nearer than its current farthest. upper_bound then places it
      // after equal distances, and pop_back trims the list back to k - 1.
      if (nearest.size() == size_t(k - 1) && d >= nearest.back().first) continue;
      // After every earlier star at the same distance.
      const auto at = std::upper_bound(nearest.begin(), nearest.end(), d,
                                       [](double v, const auto& e) { return v < e.first; });
      nearest.insert(at, {d, j});
      if (nearest.size() > size_t(k - 1)) nearest.pop_back();
    }
    if (nearest.size() < size_t(k - 1)) continue;
    // Slot 0 is the star itself and slots 1 to k - 1 are its neighbours, nearest first. With k 7
    // this gives 35 four-star subsets per star, and with 9 it gives 126.
    const auto slot = [&](int s) -> const Star& { return s == 0 ? stars[i] : stars[nearest[size_t(s - 1)].second]; };
    for (const auto& c : combinations) addQuad(dedup, slot(c[0]), slot(c[1]), slot(c[2]), slot(c[3]));
  }
}

void findQuadsNn(const std::vector<Star>& stars, std::vector<Quad>& quads, QuadScratch& scratch) {
  const size_t n = stars.size();
  if (n < 4) return;
  QuadDeduplicator dedup(2 * n, quads, scratch);
  // The stars come sorted by x, and only w indices either side are searched. For example, 400
  // stars give w = 40, while under 150 stars every star is searched.
  const size_t w = n < 150 ? n : size_t(std::lround(2 * std::sqrt(double(n))));
  for (size_t i = 0; i < n; ++i) {
    double best[3] = {INFINITY, INFINITY, INFINITY};
    size_t index[3] = {0, 0, 0};
    const size_t lo = i > w ? i - w : 0, hi = std::min(n - 1, i + w);
    for (size_t j = lo; j <= hi; ++j) {
      if (j == i) continue;
      const double dy = stars[j].y - stars[i].y;
      // dy squared is a lower bound on the distance, so a star that fails on dy alone cannot beat
      // the current third-nearest.
      if (dy * dy >= best[2]) continue;
      const double d = distanceSquared(stars[i], stars[j]);
      if (d <= 1 || d >= best[2]) continue;
      int at = 2;
      while (at > 0 && d < best[at - 1]) {
        best[at] = best[at - 1];
        index[at] = index[at - 1];
        --at;
      }
      best[at] = d;
      index[at] = j;
    }
    // Stars with fewer than three neighbours beyond one unit make no quad.
    if (best[2] == INFINITY) continue;
    addQuad(dedup, stars[i], stars[index[0]], stars[index[1]], stars[index[2]]);
  }
}

// The neighbourhood builder when it applies; false otherwise.
bool buildQuadsNeighbourhood(const std::vector<Star>& stars, size_t imageStarCount, std::vector<Quad>& quads,
                             QuadScratch& scratch) {
  const int k = neighbourhoodSize(stars.size(), imageStarCount);
  if (k == 0) return false;
  findManyQuads(stars, k, quads, scratch);
  return true;
}

// Maps any angle into [0, pi). For example, -0.5 becomes pi - 0.5, because the longest side has no
// preferred end.
double foldHalfTurn(double angle) { return angle - M_PI * std::floor(angle / M_PI); }

}  // namespace

// The centre buffer is only reallocated when it is too small and is left uninitialised.
QuadDeduplicator::QuadDeduplicator(size_t buckets, std::vector<Quad>& out, QuadScratch& scratch)
    : bucketCount_(buckets), out_(out) {
  // Only the counts need clearing: a bucket's centres past its count are never read.
  if (scratch.centreCapacity < buckets * kRemembered) {
    scratch.centreCapacity = buckets * kRemembered;
    scratch.centres = std::make_unique_for_overwrite<QuadScratch::Centre[]>(scratch.centreCapacity);
  }
  scratch.counts.assign(buckets, 0);
  buckets_ = scratch.centres.get();
  counts_ = scratch.counts.data();
}

size_t QuadDeduplicator::bucketOf(double cx, double cy) const {
  // Centres are quantised to 5-unit steps, truncated towards zero, and hashed. For example, cx 12
  // and cy -7 give |-1 + 31 * 2| = 61, then 61 modulo the bucket count.
  const long long key = std::llabs((long long)(std::trunc(cy / 5)) + 31 * (long long)(std::trunc(cx / 5)));
  return size_t(key) % bucketCount_;
}

// Fewer image stars call for larger groups per star. For example, with 10 image stars and at least
// 7 listed stars the group is 7. With 20 image stars and at least 6 it is 6. Otherwise any list of
// 5 or more gets 9. Below 5 stars, 0 sends callers to the nearest-neighbour builder.
int neighbourhoodSize(size_t n, size_t a) {
  if (a <= 14 && n >= 7) return 7;
  if (a <= 29 && n >= 6) return 6;
  if (n >= 5) return 9;
  return 0;
}

bool makeQuad(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
              Quad& quad) {
  const double xs[4] = {x0, x1, x2, x3}, ys[4] = {y0, y1, y2, y3};
  constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  double d[6];
  int longest = 0;
  for (int p = 0; p < 6; ++p) {
    const double dx = xs[kPairs[p][1]] - xs[kPairs[p][0]], dy = ys[kPairs[p][1]] - ys[kPairs[p][0]];
    d[p] = std::sqrt(dx * dx + dy * dy);
    if (d[p] > d[longest]) longest = p;
  }
  // A fast arctangent is enough for binning directions.
  const double dx = xs[kPairs[longest][1]] - xs[kPairs[longest][0]];
  const double dy = ys[kPairs[longest][1]] - ys[kPairs[longest][0]];
  double a = 0;
  if (dx == 0) {
    a = dy > 0 ? M_PI / 2 : dy < 0 ? -M_PI / 2 : 0;
  } else {
    // For |t| <= 1 this is t / (1 + 0.28125 t squared). Beyond that it uses atan t = ±pi/2 -
    // atan(1/t). The next step moves the result into the left half-plane when dx is negative.
    const double t = dy / dx;
    a = std::fabs(t) <= 1 ? t / (1 + 0.28125 * t * t)
                          : std::copysign(M_PI / 2, t) - (1 / t) / (1 + 0.28125 / (t * t));
    if (dx < 0) a += dy >= 0 ? M_PI : -M_PI;
  }
  // Descending, by a fixed network of compare-exchanges: cheaper than a sort call for
  // six values, and the order of six values is the same however it is found.
  constexpr int kNetwork[12][2] = {{0, 5}, {1, 3}, {2, 4}, {1, 2}, {3, 4}, {0, 3},
                                   {2, 5}, {0, 1}, {2, 3}, {4, 5}, {1, 2}, {3, 4}};
  for (const auto& [i, j] : kNetwork) {
    if (d[i] < d[j]) std::swap(d[i], d[j]);
  }
  // All six distances are below 1e-10, so the stars coincide and no ratio can be formed.
  if (d[0] < 1e-10) return false;
  quad.longest = d[0];
  // After the network d is descending, so each ratio lies in [0, 1] and ratios[4] is the smallest.
  for (int k = 0; k < 5; ++k) quad.ratios[k] = d[k + 1] / d[0];
  quad.cx = (x0 + x1 + x2 + x3) / 4;
  quad.cy = (y0 + y1 + y2 + y3) / 4;
  quad.direction = foldHalfTurn(a);
  return true;
}

void buildQuads(const std::vector<Star>& stars, size_t imageStarCount, std::vector<Quad>& quads) {
  quads.clear();
  QuadScratch scratch;
  if (buildQuadsNeighbourhood(stars, imageStarCount, quads, scratch)) return;
  std::vector<Star> sorted = stars;
  // findQuadsNn's index window assumes ascending x. The stable sort keeps equal x in input order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Star& a, const Star& b) { return a.x < b.x; });
  findQuadsNn(sorted, quads, scratch);
}

void buildQuadsPresorted(const std::vector<Star>& stars, size_t imageStarCount, std::vector<Quad>& quads,
                         QuadScratch& scratch) {
  quads.clear();
  if (buildQuadsNeighbourhood(stars, imageStarCount, quads, scratch)) return;
  findQuadsNn(stars, quads, scratch);
}

void sortCatalogQuads(std::vector<Quad>& quads, QuadScratch& scratch) {
  // A stable sort by the smallest ratio. Ratios are non-negative, so their bit
  // patterns order as their values do, and a byte-by-byte radix sort of those, each
  // pass stable, keeps equal ratios in their first order at a fraction of a
  // comparison sort's cost; bytes every key shares are skipped.
  const size_t n = quads.size();
  std::vector<std::pair<uint64_t, uint32_t>>& keys = scratch.sortKeys;
  std::vector<std::pair<uint64_t, uint32_t>>& spare = scratch.spareKeys;
  keys.resize(n);
  spare.resize(n);
  for (size_t k = 0; k < n; ++k) {
    uint64_t bits;
    std::memcpy(&bits, &quads[k].ratios[4], sizeof bits);
    keys[k] = {bits, uint32_t(k)};
  }
  // Least significant byte first: each pass is a stable counting sort on one byte, so after the
  // last pass the keys are ordered by the whole 64-bit pattern.
  for (int shift = 0; shift < 64; shift += 8) {
    std::array<size_t, 257> start{};
    for (const auto& key : keys) ++start[((key.first >> shift) & 0xff) + 1];
    // start[b + 1] counts byte value b. If one count equals n, every key shares that byte and the
    // pass would leave the order unchanged.
    if (std::find(start.begin(), start.end(), n) != start.end()) continue;  // one byte value: no change
    // The prefix sum turns the counts into each byte value's first output slot.
    for (size_t b = 0; b < 256; ++b) start[b + 1] += start[b];
    for (const auto& key : keys) spare[start[(key.first >> shift) & 0xff]++] = key;
    keys.swap(spare);
  }
  std::vector<Quad>& sorted = scratch.sorted;
  sorted.clear();
  sorted.reserve(n);
  for (const auto& key : keys) sorted.push_back(quads[key.second]);
  quads.swap(sorted);
}

QuadShapeIndex::QuadShapeIndex(const std::vector<Quad>& imageQuads, double tolerance)
    : imageQuads_(imageQuads),
      tolerance_(tolerance),
      reach_(float(tolerance * 1.00001 + 1e-7)) {
  // Ratios lie in [0, 1]; a very small tolerance would make the grid huge, and wider
  // cells only cost a few more comparisons.
  constexpr double kNarrowest = 1.0 / 512;
  cellWidth_ = reach_ > kNarrowest ? reach_ : kNarrowest;
  // The grid holds every ratio in [0, 1] with a spare cell. For example, tolerance 0.005 gives a
  // cell width of about 0.005 and 199 + 2 = 201 cells a side.
  side_ = size_t(1 / cellWidth_) + 2;
  std::vector<size_t> cells(imageQuads.size());
  cellStart_.assign(side_ * side_ + 1, 0);
  for (size_t i = 0; i < imageQuads.size(); ++i) {
    cells[i] = cellOf(float(imageQuads[i].ratios[3])) * side_ + cellOf(float(imageQuads[i].ratios[4]));
    // A counting sort by cell: cellStart_ ends up holding where each cell's entries begin, and its
    // last element is the total.
    ++cellStart_[cells[i] + 1];
  }
  for (size_t c = 0; c < side_ * side_; ++c) cellStart_[c + 1] += cellStart_[c];
  entries_.resize(imageQuads.size());
  std::vector<uint32_t> fill(cellStart_.begin(), cellStart_.end() - 1);
  for (size_t i = 0; i < imageQuads.size(); ++i) {
    Entry& e = entries_[fill[cells[i]]++];
    for (int r = 0; r < 5; ++r) e.ratios[size_t(r)] = float(imageQuads[i].ratios[r]);
    e.image = uint32_t(i);
  }
}

size_t QuadShapeIndex::cellOf(double ratio) const {
  // Zero, negative and NaN ratios all go to cell 0, and ratios past the end are clamped into the
  // last cell.
  if (!(ratio > 0)) return 0;  // NaN too
  return std::min(size_t(ratio / cellWidth_), side_ - 1);
}

void QuadShapeIndex::match(const std::vector<Quad>& catalogQuads, std::vector<QuadMatch>& matches,
                           QuadScratch& scratch) const {
  matches.clear();
  // A pair passing the single-precision test differs by at most reach_ plus a rounding
  // far below this slack, so the cells searched hold every candidate.
  constexpr double kSlack = 1e-6;
  const float c = reach_;
  std::vector<uint64_t>& found = scratch.found;  // image index << 32 | catalogue index
  found.clear();
  for (size_t k = 0; k < catalogQuads.size(); ++k) {
    const Quad& cq = catalogQuads[k];
    if (cq.longest < 1e-10) continue;
    std::array<float, 5> ratios;
    for (int r = 0; r < 5; ++r) ratios[size_t(r)] = float(cq.ratios[r]);
    // The window on the two smallest ratios is widened by reach_ and the slack, so no entry that
    // could pass the tests below lies outside it.
    const size_t x0 = cellOf(ratios[3] - c - kSlack), x1 = cellOf(ratios[3] + c + kSlack);
    const size_t y0 = cellOf(ratios[4] - c - kSlack), y1 = cellOf(ratios[4] + c + kSlack);
    for (size_t x = x0; x <= x1; ++x) {
      const size_t row = x * side_;
      for (auto e = entries_.begin() + cellStart_[row + y0], end = entries_.begin() + cellStart_[row + y1 + 1];
           e != end; ++e) {
        bool close = true;
        // The float test on all five ratios is a cheap first pass. The double test against
        // tolerance_ then decides.
        for (size_t r = 0; r < 5 && close; ++r) close = std::fabs(e->ratios[r] - ratios[r]) <= c;
        if (!close) continue;
        const Quad& q = imageQuads_[e->image];
        for (int r = 0; r < 5 && close; ++r) close = std::fabs(cq.ratios[r] - q.ratios[r]) <= tolerance_;
        // Packing the image index in the upper 32 bits makes the sort below order matches by image
        // quad, then catalogue quad.
        if (close) found.push_back(uint64_t(e->image) << 32 | uint64_t(k));
      }
    }
  }
  std::sort(found.begin(), found.end());
  matches.reserve(found.size());
  for (const uint64_t f : found) {
    const uint64_t i = f >> 32, k = f & 0xffffffffu;
    // Scale is the image quad's longest side over the catalogue quad's, in image units per
    // catalogue unit.
    matches.push_back({i, k, imageQuads_[i].longest / catalogQuads[k].longest});
  }
}

void findMatchesSorted(const std::vector<Quad>& imageQuads, const std::vector<Quad>& catalogQuads,
                       double tolerance, std::vector<QuadMatch>& matches) {
  QuadScratch scratch;
  QuadShapeIndex(imageQuads, tolerance).match(catalogQuads, matches, scratch);
}

void filterByScale(const std::vector<QuadMatch>& matches, double tolerance,
                   std::vector<QuadMatch>& kept) {
  kept.clear();
  if (matches.empty()) return;
  std::vector<double> scales;
  for (const QuadMatch& m : matches) scales.push_back(m.scale);
  std::sort(scales.begin(), scales.end());
  const size_t n = scales.size();
  const double median = n % 2 ? scales[n / 2] : (scales[n / 2 - 1] + scales[n / 2]) / 2;
  if (median < 1e-12) return;
  for (const QuadMatch& m : matches) {
    // For example, a median of 2 with tolerance 0.05 keeps scales from 1.9 to 2.1. A median under
    // 1e-12 keeps nothing.
    if (std::fabs(m.scale - median) <= median * tolerance) kept.push_back(m);
  }
}

void voteFilter(const std::vector<Quad>& imageQuads, const std::vector<Quad>& catalogQuads,
                const std::vector<QuadMatch>& matches, double tolerance, std::vector<QuadMatch>& kept) {
  kept.clear();
  if (matches.empty()) return;
  constexpr double kAngleBin = 0.17453292519943295;  // 10 degrees
  constexpr double kScaleBin = 0.05;                  // of the scale
  using Groups = std::map<std::pair<long long, long long>, std::vector<size_t>>;
  Groups direct, mirrored;
  for (size_t k = 0; k < matches.size(); ++k) {
    const QuadMatch& m = matches[k];
    if (!(m.scale > 0) || !std::isfinite(m.scale)) continue;
    const double d = imageQuads[m.image].direction, e = catalogQuads[m.catalog].direction;
    // Scale bins a share of the scale wide: bins of a fixed width would, at a coarse
    // pixel scale, gather matches of widely different scales and let chance agreement
    // outvote the true group.
    const long long s = std::llround(std::log(m.scale) / std::log1p(kScaleBin));
    // An unmirrored image rotates every quad direction by the same angle, so d - e agrees within
    // the group. A mirrored one reverses directions, so d + e agrees instead. For example, scale 2
    // falls in bin llround(0.693 / 0.0488) = 14. An angle just below pi rounds to bin 18, which %
    // 18 wraps to 0.
    const long long g = std::llround(foldHalfTurn(d - e) / kAngleBin) % 18;
    const long long h = std::llround(foldHalfTurn(d + e) / kAngleBin) % 18;
    direct[{s, g}].push_back(k);
    mirrored[{s, h}].push_back(k);
  }
  // Empty only when every match had a non-positive or non-finite scale.
  if (direct.empty()) return;
  // The largest group; ties go to the larger scale bin, then the larger angle bin,
  // which is the later key in the map's order.
  const auto winner = [](const Groups& groups) {
    const std::vector<size_t>* best = nullptr;
    for (const auto& [key, members] : groups) {
      if (!best || members.size() >= best->size()) best = &members;
    }
    return *best;
  };
  const std::vector<size_t> first = winner(direct), second = winner(mirrored);
  // A tie between the unmirrored and mirrored winners goes to the mirrored one.
  std::vector<size_t> chosen = first.size() > second.size() ? first : second;
  // Sorting the indices restores the matches' original order in the kept list.
  std::sort(chosen.begin(), chosen.end());
  std::vector<QuadMatch> group;
  for (const size_t k : chosen) group.push_back(matches[k]);
  filterByScale(group, tolerance, kept);
  // When the scale filter keeps nothing, the whole voted group is kept instead.
  if (kept.empty()) kept = group;
}

void extractStarPairs(const std::vector<Quad>& imageQuads, const std::vector<Quad>& catalogQuads,
                      const std::vector<QuadMatch>& matches, Points& imagePoints,
                      Points& catalogPoints) {
  imagePoints.clear();
  catalogPoints.clear();
  for (const QuadMatch& m : matches) {
    // One pair of quad centres per match, at the same index in both lists. A quad that matches
    // several times contributes its centre once per match.
    imagePoints.push_back({imageQuads[m.image].cx, imageQuads[m.image].cy});
    catalogPoints.push_back({catalogQuads[m.catalog].cx, catalogQuads[m.catalog].cy});
  }
}

}  // namespace kelvo::plateSolver::detail

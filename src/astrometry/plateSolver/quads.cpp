/*
 * Turns star lists into quads and matches image quads with catalogue quads. The builders are
 * findManyQuads, which takes every 4-subset of each star and its nearest neighbours, and
 * findQuadsNn, which takes each star with its three nearest; both append through a
 * QuadDeduplicator that drops quads whose centres nearly coincide. findMatchesSorted compares
 * shapes against catalogue quads that sortCatalogQuads must have ordered first. voteFilter and
 * filterByScale then narrow the matches to one scale and rotation, and extractStarPairs turns what
 * is left into point pairs.
 */
#include "astrometry/plateSolver/quads.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace kelvo::plateSolver::detail {
namespace {

// A degenerate figure is dropped before it reaches the deduplicator.
void addQuad(QuadDeduplicator& dedup, const Star& a, const Star& b, const Star& c, const Star& d) {
  Quad quad;
  if (makeQuad(a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y, quad)) dedup.add(quad);
}

// Squared, so neighbours are ranked without a square root.
double distanceSquared(const Star& a, const Star& b) {
  return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

// For k = 7 there are C(7,4) = 35 subsets per star, k = 6 gives 15 and k = 9 gives 126. Subsets
// leaving out slot 0 are figures of neighbours only.
void findManyQuads(const std::vector<Star>& stars, int k, std::vector<Quad>& quads) {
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
  // Example: 20 stars with k = 7 give 20 * 35 = 700 possible quads and 175 buckets. At 67 or fewer
  // the deduplicator uses 16 buckets.
  const size_t product = n * combinations.size();
  quads.reserve(quads.size() + product);
  QuadDeduplicator dedup(product > 67 ? product / 4 : 16, quads);
  std::vector<std::pair<double, size_t>> nearest;  // sorted by distance
  for (size_t i = 0; i < n; ++i) {
    nearest.clear();
    for (size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const double d = distanceSquared(stars[i], stars[j]);
      // Stars within one pixel are not neighbours.
      if (d <= 1) continue;
      // When the list is full, a star no nearer than its worst entry cannot enter.
      if (nearest.size() == size_t(k - 1) && d >= nearest.back().first) continue;
      // After every earlier star at the same distance.
      const auto at = std::upper_bound(nearest.begin(), nearest.end(), d,
                                       [](double v, const auto& e) { return v < e.first; });
      nearest.insert(at, {d, j});
      // Keeps only the k - 1 nearest.
      if (nearest.size() > size_t(k - 1)) nearest.pop_back();
    }
    // A star with too few neighbours beyond a pixel gives no quads.
    if (nearest.size() < size_t(k - 1)) continue;
    // Slot 0 is the star itself and slot s its s-th nearest neighbour.
    const auto slot = [&](int s) -> const Star& { return s == 0 ? stars[i] : stars[nearest[size_t(s - 1)].second]; };
    for (const auto& c : combinations) addQuad(dedup, slot(c[0]), slot(c[1]), slot(c[2]), slot(c[3]));
  }
}

// Needs stars sorted by x. Neighbours are sought only within w places either side in that order:
// all n below 150 stars, otherwise 2 sqrt(n), so 400 stars search 40 places each way.
void findQuadsNn(const std::vector<Star>& stars, std::vector<Quad>& quads) {
  const size_t n = stars.size();
  if (n < 4) return;
  QuadDeduplicator dedup(2 * n, quads);
  const size_t w = n < 150 ? n : size_t(std::lround(2 * std::sqrt(double(n))));
  for (size_t i = 0; i < n; ++i) {
    double best[3] = {INFINITY, INFINITY, INFINITY};
    size_t index[3] = {0, 0, 0};
    const size_t lo = i > w ? i - w : 0, hi = std::min(n - 1, i + w);
    for (size_t j = lo; j <= hi; ++j) {
      if (j == i) continue;
      const double dy = stars[j].y - stars[i].y;
      // A vertical gap alone already at least the third-best distance cannot place.
      if (dy * dy >= best[2]) continue;
      const double d = distanceSquared(stars[i], stars[j]);
      if (d <= 1 || d >= best[2]) continue;
      // Shifts farther entries down to insert d into the ascending three-entry list.
      int at = 2;
      while (at > 0 && d < best[at - 1]) {
        best[at] = best[at - 1];
        index[at] = index[at - 1];
        --at;
      }
      best[at] = d;
      index[at] = j;
    }
    // Fewer than three neighbours beyond a pixel gives no quad.
    if (best[2] == INFINITY) continue;
    addQuad(dedup, stars[i], stars[index[0]], stars[index[1]], stars[index[2]]);
  }
}

// The neighbourhood builder when it applies; false otherwise.
bool buildQuadsNeighbourhood(const std::vector<Star>& stars, size_t imageStarCount,
                             std::vector<Quad>& quads) {
  const int k = neighbourhoodSize(stars.size(), imageStarCount);
  if (k == 0) return false;
  findManyQuads(stars, k, quads);
  return true;
}

// Folds into [0, pi), so a side and its reverse share a direction: -0.5 becomes pi - 0.5.
double foldHalfTurn(double angle) { return angle - M_PI * std::floor(angle / M_PI); }

}  // namespace

bool QuadDeduplicator::add(const Quad& quad) {
  // Hashes the centre in 5-pixel cells. Centre (12, 7) gives trunc 2 and 1, so the key is 1 + 31 *
  // 2 = 63. Near-equal centres on either side of a cell edge land in different buckets and are
  // both kept.
  const long long key =
      std::llabs((long long)(std::trunc(quad.cy / 5)) + 31 * (long long)(std::trunc(quad.cx / 5)));
  const size_t b = size_t(key) % buckets_.size();
  for (size_t k = 0; k < counts_[b]; ++k) {
    const Quad& kept = out_[buckets_[b][k]];
    if (std::fabs(kept.cx - quad.cx) < 1 && std::fabs(kept.cy - quad.cy) < 1) return false;
  }
  // Past ten entries a bucket still appends quads but no longer remembers them for comparison.
  if (counts_[b] < kRemembered) buckets_[b][counts_[b]++] = uint32_t(out_.size());
  out_.push_back(quad);
  return true;
}

// Traced: 10 image stars and 20 stars give 7, 20 and 20 give 6, 40 and 20 give 9, and fewer than 5
// stars give 0.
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
    // A strict comparison keeps the first pair on ties.
    if (d[p] > d[longest]) longest = p;
  }
  // A fast arctangent is enough for binning directions.
  const double dx = xs[kPairs[longest][1]] - xs[kPairs[longest][0]];
  const double dy = ys[kPairs[longest][1]] - ys[kPairs[longest][0]];
  // Below the arctangent of t is t / (1 + 0.28125 t^2); for |t| > 1 it is ±pi/2 less the same for
  // 1/t. The dx < 0 step moves the result into the left half-plane.
  double a = 0;
  if (dx == 0) {
    a = dy > 0 ? M_PI / 2 : dy < 0 ? -M_PI / 2 : 0;
  } else {
    const double t = dy / dx;
    a = std::fabs(t) <= 1 ? t / (1 + 0.28125 * t * t)
                          : std::copysign(M_PI / 2, t) - (1 / t) / (1 + 0.28125 / (t * t));
    if (dx < 0) a += dy >= 0 ? M_PI : -M_PI;
  }
  std::sort(d, d + 6, [](double u, double v) { return u > v; });
  if (d[0] < 1e-10) return false;
  quad.longest = d[0];
  // Ratios lie in (0, 1]: a unit square has distances sqrt2, sqrt2, 1, 1, 1, 1, which give ratios
  // 1, 0.707, 0.707, 0.707, 0.707.
  for (int k = 0; k < 5; ++k) quad.ratios[k] = d[k + 1] / d[0];
  quad.cx = (x0 + x1 + x2 + x3) / 4;
  quad.cy = (y0 + y1 + y2 + y3) / 4;
  quad.direction = foldHalfTurn(a);
  return true;
}

void buildQuads(const std::vector<Star>& stars, size_t imageStarCount, std::vector<Quad>& quads) {
  quads.clear();
  if (buildQuadsNeighbourhood(stars, imageStarCount, quads)) return;
  std::vector<Star> sorted = stars;
  // The x order findQuadsNn needs. A stable sort keeps equal x in input order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Star& a, const Star& b) { return a.x < b.x; });
  findQuadsNn(sorted, quads);
}

void buildQuadsPresorted(const std::vector<Star>& stars, size_t imageStarCount,
                         std::vector<Quad>& quads) {
  quads.clear();
  if (buildQuadsNeighbourhood(stars, imageStarCount, quads)) return;
  findQuadsNn(stars, quads);
}

void sortCatalogQuads(std::vector<Quad>& quads) {
  std::stable_sort(quads.begin(), quads.end(),
                   [](const Quad& a, const Quad& b) { return a.ratios[4] < b.ratios[4]; });
}

void findMatchesSorted(const std::vector<Quad>& imageQuads, const std::vector<Quad>& catalogQuads,
                       double tolerance, std::vector<QuadMatch>& matches) {
  matches.clear();
  // The tolerance is widened slightly and kept as a float for the float pre-check. The exact
  // double test follows at the second check. A tolerance of 0.005 gives bands 0.01 wide, 102 of
  // them.
  const float c = float(tolerance * 1.00001 + 1e-7);
  // The sorted catalogue split into bands of its fourth ratio, each band still sorted
  // by the fifth: a shape is searched only in the bands its fourth ratio can reach,
  // which finds the same quads as one scan of the whole order, far fewer of them read.
  struct Entry {
    std::array<float, 5> ratios;
    uint32_t index;
  };
  const float band = 2 * c;
  // Ratios at or near 1 fall in the last band, and negative values fall in band 0.
  const auto bandOf = [band](float r) { return std::clamp(int(std::floor(r / band)), 0, int(1 / band) + 1); };
  std::vector<std::vector<Entry>> bands(size_t(int(1 / band) + 2));
  for (size_t k = 0; k < catalogQuads.size(); ++k) {
    Entry e;
    for (int r = 0; r < 5; ++r) e.ratios[size_t(r)] = float(catalogQuads[k].ratios[r]);
    e.index = uint32_t(k);
    // Appending in catalogue order keeps each band sorted by the fifth ratio only when
    // sortCatalogQuads ran first.
    bands[size_t(bandOf(e.ratios[3]))].push_back(e);
  }
  std::vector<uint32_t> found;
  for (size_t i = 0; i < imageQuads.size(); ++i) {
    const Quad& q = imageQuads[i];
    std::array<float, 5> ratios;
    for (int r = 0; r < 5; ++r) ratios[size_t(r)] = float(q.ratios[r]);
    const float r5 = ratios[4];
    found.clear();
    // One band of margin on each side covers rounding at the band edges.
    for (int b = bandOf(ratios[3] - c) - 1; b <= bandOf(ratios[3] + c) + 1; ++b) {
      if (b < 0 || size_t(b) >= bands.size()) continue;
      const std::vector<Entry>& entries = bands[size_t(b)];
      auto it = std::lower_bound(entries.begin(), entries.end(), r5 - c,
                                 [](const Entry& e, float v) { return e.ratios[4] < v; });
      for (; it != entries.end() && it->ratios[4] <= r5 + c; ++it) {
        bool close = true;
        for (size_t r = 0; r < 5 && close; ++r) close = std::fabs(it->ratios[r] - ratios[r]) <= c;
        if (!close) continue;
        const Quad& cq = catalogQuads[it->index];
        // Keeps the scale division below away from a zero longest side.
        if (cq.longest < 1e-10) continue;
        for (int r = 0; r < 5 && close; ++r) close = std::fabs(cq.ratios[r] - q.ratios[r]) <= tolerance;
        if (close) found.push_back(it->index);
      }
    }
    // In the catalogue's order, as a single scan finds them.
    std::sort(found.begin(), found.end());
    for (const uint32_t k : found) matches.push_back({i, k, q.longest / catalogQuads[k].longest});
  }
}

void filterByScale(const std::vector<QuadMatch>& matches, double tolerance,
                   std::vector<QuadMatch>& kept) {
  kept.clear();
  if (matches.empty()) return;
  std::vector<double> scales;
  for (const QuadMatch& m : matches) scales.push_back(m.scale);
  std::sort(scales.begin(), scales.end());
  const size_t n = scales.size();
  // Scales {1, 2, 3, 4} give (2 + 3) / 2 = 2.5.
  const double median = n % 2 ? scales[n / 2] : (scales[n / 2 - 1] + scales[n / 2]) / 2;
  if (median < 1e-12) return;
  for (const QuadMatch& m : matches) {
    // The band is relative to the median: a median of 2 with tolerance 0.01 keeps scales within
    // 0.02 of it.
    if (std::fabs(m.scale - median) <= median * tolerance) kept.push_back(m);
  }
}

void voteFilter(const std::vector<Quad>& imageQuads, const std::vector<Quad>& catalogQuads,
                const std::vector<QuadMatch>& matches, double tolerance, std::vector<QuadMatch>& kept) {
  kept.clear();
  if (matches.empty()) return;
  constexpr double kAngleBin = 0.17453292519943295;  // 10 degrees
  using Groups = std::map<std::pair<long long, long long>, std::vector<size_t>>;
  Groups direct, mirrored;
  for (size_t k = 0; k < matches.size(); ++k) {
    const QuadMatch& m = matches[k];
    const double d = imageQuads[m.image].direction, e = catalogQuads[m.catalog].direction;
    // Scale bins are 0.05 wide: 1.23 rounds to bin 25.
    const long long s = std::llround(m.scale / 0.05);
    // A direct match keeps the difference of directions constant; a mirrored one keeps their sum.
    // Rounding can reach 18 just below pi, and % 18 wraps that into bin 0.
    const long long g = std::llround(foldHalfTurn(d - e) / kAngleBin) % 18;
    const long long h = std::llround(foldHalfTurn(d + e) / kAngleBin) % 18;
    direct[{s, g}].push_back(k);
    mirrored[{s, h}].push_back(k);
  }
  // The largest group; ties go to the larger scale bin, then the larger angle bin,
  // which is the later key in the map's order.
  const auto winner = [](const Groups& groups) {
    const std::vector<size_t>* best = nullptr;
    for (const auto& [key, members] : groups) {
      if (!best || members.size() >= best->size()) best = &members;
    }
    // Never null here: matches is not empty, so each map holds a group.
    return *best;
  };
  const std::vector<size_t> first = winner(direct), second = winner(mirrored);
  // On equal size the mirrored group wins.
  std::vector<size_t> chosen = first.size() > second.size() ? first : second;
  // Puts the chosen matches back in their input order.
  std::sort(chosen.begin(), chosen.end());
  std::vector<QuadMatch> group;
  for (const size_t k : chosen) group.push_back(matches[k]);
  filterByScale(group, tolerance, kept);
  // If the scale filter leaves nothing, the whole voted group is kept.
  if (kept.empty()) kept = group;
}

void extractStarPairs(const std::vector<Quad>& imageQuads, const std::vector<Quad>& catalogQuads,
                      const std::vector<QuadMatch>& matches, Points& imagePoints,
                      Points& catalogPoints) {
  imagePoints.clear();
  catalogPoints.clear();
  for (const QuadMatch& m : matches) {
    // An image quad matched several times appears once per match.
    imagePoints.push_back({imageQuads[m.image].cx, imageQuads[m.image].cy});
    catalogPoints.push_back({catalogQuads[m.catalog].cx, catalogQuads[m.catalog].cy});
  }
}

}  // namespace kelvo::plateSolver::detail

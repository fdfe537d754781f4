// Triangle voting of global_star_match: ranking the brightest stars, building the
// triangles of every triple and letting similar triangles vote for star pairs.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

#include "astrometry/globalStarMatch.h"

namespace kelvo::global_star_match {

namespace {

// One candidate correspondence between a star of the first ranked list and one of the second, with
// how many accepted triangle matches put the two stars in the same vertex slot.
struct VotePair {
  int32_t first = 0, second = 0;  // into the ranked lists
  int32_t votes = 0;
};

}  // namespace

// Orders star indices by orderFlux, highest first, with ties broken by the lower rankKey. The
// stable sort keeps input order when both are equal. Returns at most count entries, each holding
// the original index into stars and its position. Count 0 or less, or no stars, gives an empty
// list; 5 stars with count 3 give 3 entries.
std::vector<RankedStar> brightestStars(const std::vector<Star>& stars, int32_t count) {
  if (count <= 0 || stars.empty()) return {};
  std::vector<int32_t> order(stars.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    const float fa = orderFlux(stars[a]), fb = orderFlux(stars[b]);
    if (fa != fb) return fa > fb;
    return rankKey(stars[a]) < rankKey(stars[b]);
  });
  const size_t kept = std::min(static_cast<size_t>(count), order.size());
  std::vector<RankedStar> ranked(kept);
  for (size_t i = 0; i < kept; ++i) {
    const Star& star = stars[order[i]];
    ranked[i] = {order[i], star.x, star.y};
  }
  return ranked;
}

// Describes each triangle by two ratios: r1 is the middle side over the longest and r2 the
// shortest over the longest. Both lie in (0, 1] and do not change with scale. Vertices are ordered
// by the side they face, longest first. So two triangles of the same shape line up vertex by
// vertex in any list order. Example: A(0,0), B(3,0), C(0,4) give sides 5, 4 and 3 facing A, B and
// C, so r1 = 0.8 and r2 = 0.6.
std::vector<Triangle> buildTriangles(const std::vector<RankedStar>& ranked) {
  const size_t n = ranked.size();
  std::vector<Triangle> triangles;
  if (n < 3) return triangles;
  // n choose 3 triples; for example 20 stars give 1140.
  triangles.reserve(n * (n - 1) * (n - 2) / 6);
  const auto distance = [&](size_t a, size_t b) {
    return std::hypot(double(ranked[a].x) - ranked[b].x, double(ranked[a].y) - ranked[b].y);
  };
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      for (size_t k = j + 1; k < n; ++k) {
        struct Side {
          double length;
          size_t opposite;
        } sides[3] = {{distance(j, k), i}, {distance(i, k), j}, {distance(i, j), k}};
        if (!std::isfinite(sides[0].length) || !std::isfinite(sides[1].length) ||
            !std::isfinite(sides[2].length)) {
          continue;
        }
        std::stable_sort(sides, sides + 3,
                         [](const Side& a, const Side& b) { return a.length > b.length; });
        const double longest = sides[0].length;
        // A longest side under one pixel gives ratios dominated by position noise.
        if (longest < 1.0) continue;
        const double r1 = sides[1].length / longest;
        // When the two longest sides are within 10% of each other, a small error can swap vertices
        // 0 and 1, so such triangles are skipped.
        if (r1 > 0.9) continue;
        const RankedStar& p0 = ranked[sides[0].opposite];
        const RankedStar& p1 = ranked[sides[1].opposite];
        const RankedStar& p2 = ranked[sides[2].opposite];
        // Cross product of p0→p1 and p0→p2: its sign is the winding of the vertex order and its
        // size is twice the area. For the example triangle it is 3·4 − 0·0 = 12.
        const double orientation = (double(p1.x) - p0.x) * (double(p2.y) - p0.y) -
                                   (double(p1.y) - p0.y) * (double(p2.x) - p0.x);
        // The negated test drops near-collinear triples and NaN alike.
        if (!(std::fabs(orientation) >= 0.001)) continue;
        Triangle t;
        for (int v = 0; v < 3; ++v) t.vertex[v] = static_cast<int32_t>(sides[v].opposite);
        t.longest = static_cast<float>(longest);
        t.r1 = static_cast<float>(r1);
        t.r2 = static_cast<float>(sides[2].length / longest);
        t.orientation = static_cast<float>(orientation);
        triangles.push_back(t);
      }
    }
  }
  // Sorted by r1 first, which triangleVotePairs relies on for its lower_bound search.
  std::stable_sort(triangles.begin(), triangles.end(), [](const Triangle& a, const Triangle& b) {
    if (a.r1 != b.r1) return a.r1 < b.r1;
    return a.r2 < b.r2;
  });
  return triangles;
}

// Each triangle of a is compared with the triangles of b whose shape lies within tolerance, whose
// winding has the same sign and whose size ratio is in range. Each such match adds one vote to
// each of its three vertex pairings. The result holds pairs of original star indices, each star
// used at most once.
std::vector<IndexPair> triangleVotePairs(const std::vector<RankedStar>& a,
                                         const std::vector<RankedStar>& b, float tolerance,
                                         float scaleMin, float scaleMax) {
  std::vector<IndexPair> pairs;
  if (a.size() < 3 || b.size() < 3) return pairs;
  const std::vector<Triangle> ta = buildTriangles(a);
  const std::vector<Triangle> tb = buildTriangles(b);
  if (ta.empty() || tb.empty()) return pairs;

  const size_t columns = b.size();
  // Row-major a.size() × b.size() matrix: cell (i, j) counts matches pairing ranked a[i] with
  // ranked b[j].
  std::vector<int32_t> votes(a.size() * columns, 0);
  const float tolerance2 = tolerance * tolerance;
  for (const Triangle& t : ta) {
    // With t.r1 = 0.80 and tolerance 0.01, the scan covers r1 in [0.79, 0.81]. The final test is a
    // circle in (r1, r2).
    auto u = std::lower_bound(tb.begin(), tb.end(), t.r1 - tolerance,
                              [](const Triangle& x, float r1) { return x.r1 < r1; });
    for (; u != tb.end() && u->r1 <= t.r1 + tolerance; ++u) {
      const float d1 = u->r1 - t.r1, d2 = u->r2 - t.r2;
      // For example d1 = 0.006 and d2 = 0.008 give 0.0001, which equals tolerance² for 0.01, so
      // the match is kept.
      if (d1 * d1 + d2 * d2 > tolerance2) continue;
      if (!(t.orientation * u->orientation > 0)) continue;  // a mirror image never votes
      // Size of b's triangle relative to a's, for example 120 / 60 = 2. A bound of zero or less is
      // not applied, and the negated tests also reject a NaN scale.
      const float scale = u->longest / t.longest;
      if (scaleMin > 0 && !(scale >= scaleMin)) continue;
      if (scaleMax > 0 && !(scale <= scaleMax)) continue;
      // Slot v of both triangles faces the same-ranked side, so those two stars are paired.
      for (int v = 0; v < 3; ++v) ++votes[size_t(t.vertex[v]) * columns + size_t(u->vertex[v])];
    }
  }

  std::vector<VotePair> voted;
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < columns; ++j) {
      const int32_t count = votes[i * columns + j];
      // One matched triangle gives each of its pairings a single vote. At least two votes means
      // the pairing is backed by two or more triangle matches.
      if (count >= 2) voted.push_back({int32_t(i), int32_t(j), count});
    }
  }
  // The full ordering makes the greedy pass below deterministic: most votes first, then lower
  // indices.
  std::sort(voted.begin(), voted.end(), [](const VotePair& x, const VotePair& y) {
    if (x.votes != y.votes) return x.votes > y.votes;
    if (x.first != y.first) return x.first < y.first;
    return x.second < y.second;
  });
  std::vector<bool> takenA(a.size(), false), takenB(b.size(), false);
  for (const VotePair& p : voted) {
    // A pair is skipped when either star already belongs to a pair with more votes.
    if (takenA[p.first] || takenB[p.second]) continue;
    takenA[p.first] = takenB[p.second] = true;
    pairs.emplace_back(a[p.first].index, b[p.second].index);
  }
  return pairs;
}

}  // namespace kelvo::global_star_match

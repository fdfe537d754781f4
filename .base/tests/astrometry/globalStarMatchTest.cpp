/*
 * Tests global star matching between two star lists, step by step and then whole: picking the
 * brightest stars, building triangles with size-free side ratios, pairing stars through triangles
 * that agree, mapping points through a 3x3 transform, pairing mutual nearest neighbours and
 * fitting an affine with RANSAC. The helpers build seeded random fields and move them through a
 * known affine. Because every star keeps its index, pair (i, i) is the true answer. The full match
 * runs with hdrMatchParams and is scored by how far its transform sends the frame corners from the
 * truth, by its counts and residuals, and by whether it repeats exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "astrometry/globalStarMatch.h"
#include "nodes/hdr/hdrExposure.h"

namespace kelvo {
namespace {

namespace gsm = global_star_match;
// NaN and infinity mark unusable fluxes, positions and rank keys in the tests below.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

Star star(float x, float y, float flux = 1, float rankNumerator = 0) {
  Star s;
  s.x = x;
  s.y = y;
  s.flux = flux;
  s.rankNumerator = rankNumerator;
  return s;
}

// A random field of stars over 1000 x 1000 pixels with distinct fluxes.
std::vector<Star> field(int count, unsigned seed) {
  // A fixed seed gives the same field on every run. Flux is 10 raised to a uniform magnitude from
  // 0 to 6, so fluxes span six decades.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> position(1, 1000), magnitude(0, 6);
  std::vector<Star> stars;
  for (int i = 0; i < count; ++i) {
    stars.push_back(star(position(random), position(random), std::pow(10.0f, magnitude(random))));
  }
  return stars;
}

// Builds the map (x, y) -> (a x + b y + c, d x + e y + f) with m read column by column, so m[6]
// and m[7] hold the shift. For example, affine(2, 1, 3, -1, 1, 4) sends (10, 20) to (43, 14). The
// bottom row keeps mat3's defaults.
mat3 affine(float a, float b, float c, float d, float e, float f) {
  mat3 m;
  m.m[0] = a, m.m[3] = b, m.m[6] = c;
  m.m[1] = d, m.m[4] = e, m.m[7] = f;
  return m;
}

// Only positions move; flux and rank stay. Star i of the output is therefore star i of the input,
// which lets the tests expect pairs (i, i).
std::vector<Star> mapped(const std::vector<Star>& stars, const mat3& t) {
  std::vector<Star> out = stars;
  for (Star& s : out) {
    const vec2 p = gsm::applyTransform(t, {s.x, s.y});
    s.x = p.x;
    s.y = p.y;
  }
  return out;
}

// Compares transforms by result rather than by entries: the largest pixel distance between where
// the two send the four corners of a size x size frame.
float cornerError(const mat3& found, const mat3& expected, float size) {
  float worst = 0;
  for (vec2 c : {vec2{0.5f, 0.5f}, vec2{size, 0.5f}, vec2{0.5f, size}, vec2{size, size}}) {
    const vec2 a = gsm::applyTransform(found, c), b = gsm::applyTransform(expected, c);
    worst = std::max(worst, std::hypot(a.x - b.x, a.y - b.y));
  }
  return worst;
}

// Order is flux descending, then rank key ascending, with a NaN key counting as +infinity. Equal
// keys keep input order and a NaN flux sorts last. The count caps the output, and zero or a
// negative count gives nothing.
TEST(BrightestStarsTest, FluxThenRankKeyStableAndCut) {
  const std::vector<Star> stars = {
      star(0, 0, 5, 10),    // key 2
      star(1, 0, 9, 0),     // brightest
      star(2, 0, 5, 5),     // key 1: before index 0
      star(3, 0, kNaN, 0),  // no usable flux: last
      star(4, 0, 5, kNaN),  // key +infinity: after the other 5s
      star(5, 0, 5, 10),    // same as index 0: keeps its place after it
      star(6, 0, 0.5f, 0),
  };
  const auto ranked = gsm::brightestStars(stars, 100);
  std::vector<int32_t> order;
  for (const auto& r : ranked) order.push_back(r.index);
  EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 0, 5, 4, 6, 3}));
  EXPECT_EQ(ranked[0].x, 1.0f);

  EXPECT_EQ(gsm::brightestStars(stars, 2).size(), 2u);
  EXPECT_TRUE(gsm::brightestStars(stars, 0).empty());
  EXPECT_TRUE(gsm::brightestStars(stars, -3).empty());
}

// Each point's index is its place in the list, which is what the vertex indices in the triangle
// test refer to.
std::vector<gsm::RankedStar> ranked(std::initializer_list<vec2> points) {
  std::vector<gsm::RankedStar> out;
  for (vec2 p : points) out.push_back({int32_t(out.size()), p.x, p.y});
  return out;
}

TEST(TrianglesTest, VertexOrderRatiosAndRejections) {
  // Sides: 20 opposite vertex 2, 15.81 opposite 0, 7.07 opposite 1.
  auto t = gsm::buildTriangles(ranked({{0, 0}, {20, 0}, {5, 5}}));
  ASSERT_EQ(t.size(), 1u);
  // Vertices are ordered by the length of the side opposite them, longest first: index 2 faces the
  // side of 20, index 0 the side of 15.81 and index 1 the side of 7.07.
  EXPECT_EQ(t[0].vertex[0], 2);
  EXPECT_EQ(t[0].vertex[1], 0);
  EXPECT_EQ(t[0].vertex[2], 1);
  EXPECT_FLOAT_EQ(t[0].longest, 20);
  // r1 is the middle side over the longest and r2 the shortest over the longest: 15.81 / 20 and
  // 7.07 / 20.
  EXPECT_NEAR(t[0].r1, std::sqrt(250.0f) / 20, 1e-6);
  EXPECT_NEAR(t[0].r2, std::sqrt(50.0f) / 20, 1e-6);
  // The orientation is the cross product (v0 - v2) x (v1 - v2) taken in vertex order: (-5, -5) x
  // (15, -5) = 25 + 75 = 100, twice the area of 50, and its sign flips under reflection.
  EXPECT_FLOAT_EQ(t[0].orientation, 100);
  // The mirror image turns the other way.
  t = gsm::buildTriangles(ranked({{0, 0}, {-20, 0}, {-5, 5}}));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_FLOAT_EQ(t[0].orientation, -100);

  struct Case {
    const char* what;
    std::vector<gsm::RankedStar> stars;
  };
  const Case rejected[] = {
      {"two stars", ranked({{0, 0}, {20, 0}})},
      {"two longest sides within 10%", ranked({{0, 0}, {10, 0}, {5, 9}})},
      {"collinear", ranked({{0, 0}, {10, 0}, {30, 0}})},
      {"longest side under a pixel", ranked({{0, 0}, {0.8f, 0}, {0.2f, 0.2f}})},
      {"a vertex at NaN", ranked({{0, 0}, {20, 0}, {kNaN, 5}})},
      {"a vertex at infinity", ranked({{0, 0}, {20, 0}, {kInf, 5}})},
  };
  for (const Case& c : rejected) EXPECT_TRUE(gsm::buildTriangles(c.stars).empty()) << c.what;

  // Twelve stars allow at most 220 triangles. More than 100 must survive, sorted by r1 and then by
  // r2.
  const auto many = gsm::buildTriangles(gsm::brightestStars(field(12, 3), 12));
  EXPECT_GT(many.size(), 100u);
  for (size_t i = 1; i < many.size(); ++i) {
    const bool ordered = many[i - 1].r1 < many[i].r1 ||
                         (many[i - 1].r1 == many[i].r1 && many[i - 1].r2 <= many[i].r2);
    ASSERT_TRUE(ordered) << i;
  }
}

TEST(TriangleVoteTest, PairsStarsAndHonoursScaleLimits) {
  const auto first = field(15, 5);
  // This maps (x, y) to (900 - 2y, 2x + 40). Its determinant is +4, so it is a turn and not a
  // reflection.
  const auto second = mapped(first, affine(0, -2, 900, 2, 0, 40));  // 90 degrees, scale 2
  const auto a = gsm::brightestStars(first, 15), b = gsm::brightestStars(second, 15);

  // 0.002 is the tolerance on the ratios. Scale limits of 0, 0 leave the scale free.
  const auto pairs = gsm::triangleVotePairs(a, b, 0.002f, 0, 0);
  EXPECT_EQ(pairs.size(), 15u);
  for (const auto& [i, j] : pairs) EXPECT_EQ(i, j);
  // The true scale of 2 lies inside 1.9..2.1, so every pair is kept. A window of 0.9..1.1, or a
  // lower limit of 2.5 on its own, excludes it.
  EXPECT_EQ(gsm::triangleVotePairs(a, b, 0.002f, 1.9f, 2.1f).size(), 15u);
  EXPECT_TRUE(gsm::triangleVotePairs(a, b, 0.002f, 0.9f, 1.1f).empty());
  EXPECT_TRUE(gsm::triangleVotePairs(a, b, 0.002f, 2.5f, 0).empty());
  // Two stars form no triangle, so no vote is possible.
  EXPECT_TRUE(gsm::triangleVotePairs(a, {b[0], b[1]}, 0.002f, 0, 0).empty());
}

TEST(ApplyTransformTest, AffineAndDegenerateW) {
  const vec2 p = gsm::applyTransform(affine(2, 1, 3, -1, 1, 4), {10, 20});
  EXPECT_FLOAT_EQ(p.x, 43);
  EXPECT_FLOAT_EQ(p.y, 14);

  mat3 projective;
  // In column-major order m[2] multiplies x into W. With m[8] = 1, W = x + 1, so (1, 2) maps to (1
  // / 2, 2 / 2).
  projective.m[2] = 1;  // W = x + 1
  projective.m[8] = 1;
  const vec2 q = gsm::applyTransform(projective, {1, 2});
  EXPECT_FLOAT_EQ(q.x, 0.5f);
  EXPECT_FLOAT_EQ(q.y, 1.0f);
  // x = -1 gives W = 0, and infinite or NaN input gives no finite point; each case yields NaN in
  // both coordinates.
  for (vec2 bad : {vec2{-1, 0}, vec2{kInf, 0}, vec2{kNaN, 0}}) {
    const vec2 r = gsm::applyTransform(projective, bad);
    EXPECT_TRUE(std::isnan(r.x) && std::isnan(r.y)) << bad.x;
  }
}

TEST(MutualNearestTest, TiesRadiusAndUnprojectablePoints) {
  const mat3 identity;
  // The second list's star is equally far from both: the earlier first star wins.
  const std::vector<Star> first = {star(0, 0), star(10, 0)}, second = {star(5, 0)};
  EXPECT_EQ(gsm::mutualNearestPairs(first, second, identity, 5),
            (std::vector<gsm::IndexPair>{{0, 0}}));
  // The radius is inclusive: a distance of exactly 5 pairs within 5 but not within 4.99.
  EXPECT_TRUE(gsm::mutualNearestPairs(first, second, identity, 4.99f).empty());
  // Equal distances on the other side: the earlier second star wins.
  EXPECT_EQ(gsm::mutualNearestPairs({star(5, 0)}, {star(0, 0), star(10, 0)}, identity, 5),
            (std::vector<gsm::IndexPair>{{0, 0}}));

  // Each star is only paired with the star that also finds it nearest.
  const std::vector<Star> a = {star(0, 0), star(3, 0), star(100, 100)};
  const std::vector<Star> b = {star(2, 0), star(101, 100), star(kNaN, 0)};
  // a[0]'s nearest is b[0] at 2, but b[0]'s nearest is a[1] at 1, so only (1, 0) is mutual. The
  // NaN star in b never pairs.
  EXPECT_EQ(gsm::mutualNearestPairs(a, b, identity, 8),
            (std::vector<gsm::IndexPair>{{1, 0}, {2, 1}}));

  mat3 projective;
  projective.m[2] = 1;  // the star at x = -1 cannot be projected
  projective.m[8] = 1;
  // (1, 2) projects to (0.5, 1), right on the other star. The unprojectable star is skipped rather
  // than failing the call.
  EXPECT_EQ(gsm::mutualNearestPairs({star(-1, 0), star(1, 2)}, {star(0.5f, 1)}, projective, 1),
            (std::vector<gsm::IndexPair>{{1, 0}}));
}

TEST(AffineFitTest, RecoversTransformFlagsOutliersRejectsDegenerates) {
  const auto first = field(30, 7);
  const mat3 truth = affine(0.9f, -0.3f, 20, 0.35f, 1.05f, -15);
  auto second = mapped(first, truth);
  // These errors of 40 and 25 pixels lie far beyond the 3 pixel threshold, so the mask must mark
  // just these two as 0.
  second[4].x += 40;  // two wrong positions
  second[9].y -= 25;
  std::vector<gsm::IndexPair> pairs;
  for (int32_t i = 0; i < 30; ++i) pairs.emplace_back(i, i);

  mat3 found;
  std::vector<uint8_t> mask;
  ASSERT_TRUE(gsm::fitAffineRansac(first, second, pairs, 3, found, &mask));
  EXPECT_LT(cornerError(found, truth, 1000), 1e-3f);
  ASSERT_EQ(mask.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(mask[i], (i == 4 || i == 9) ? 0 : 1) << i;

  mat3 untouched = truth;
  // Two pairs cannot fix the six affine parameters.
  EXPECT_FALSE(gsm::fitAffineRansac(first, second, {{0, 0}, {1, 1}}, 3, untouched));
  // A reflection fits exactly but is refused.
  EXPECT_FALSE(gsm::fitAffineRansac(first, mapped(first, affine(-1, 0, 900, 0, 1, 0)),
                                    std::vector<gsm::IndexPair>(pairs.begin(), pairs.begin() + 10),
                                    3, found));
  const std::vector<Star> line = {star(0, 0), star(10, 0), star(20, 0), star(35, 0)};
  // Collinear points leave the affine undetermined, so the fit fails.
  EXPECT_FALSE(gsm::fitAffineRansac(line, line, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 3, found));
}

TEST(GlobalStarMatchTest, FewerThanFourStarsGiveEmptyResult) {
  const std::vector<Star> three = {star(0, 0, 3), star(50, 10, 2), star(20, 70, 1)};
  // Fewer than four stars leave the result at its defaults: an identity transform and zeroed
  // counts and residuals.
  const gsm::Result r = gsm::match(three, three, hdrMatchParams());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(std::memcmp(r.transform.m, mat3::identity().m, sizeof r.transform.m), 0);
  EXPECT_TRUE(r.matches.empty());
  EXPECT_EQ(r.triangles + r.expanded + r.inliers, 0);
  EXPECT_EQ(r.ratio + r.rms + r.mean, 0);
}

TEST(GlobalStarMatchTest, ShiftedCopyMatchesEveryStar) {
  const auto first = field(60, 11);
  const auto second = mapped(first, affine(1, 0, 10.5f, 0, 1, -3));
  const gsm::Result r = gsm::match(first, second, hdrMatchParams());
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(r.transform.m[6], 10.5f, 1e-3);
  EXPECT_NEAR(r.transform.m[7], -3.0f, 1e-3);
  EXPECT_LT(r.rms, 1e-3f);
  // The mean of non-negative residuals cannot exceed their root mean square.
  EXPECT_LE(r.mean, r.rms);
  EXPECT_EQ(r.inliers, 60);
  EXPECT_EQ(r.expanded, 60);
  EXPECT_FLOAT_EQ(r.ratio, 1);
  EXPECT_GE(r.triangles, 3);
  for (const auto& [i, j] : r.matches) EXPECT_EQ(i, j);
}

TEST(GlobalStarMatchTest, MirroredCopyNeverMatches) {
  const auto first = field(80, 13);
  // Mirrored about x = 500.5, so a turn-only match must fail.
  const auto mirrored = mapped(first, affine(-1, 0, 1001, 0, 1, 0));
  const gsm::Result r = gsm::match(first, mirrored, hdrMatchParams());
  EXPECT_FALSE(r.ok);
  EXPECT_LT(r.inliers, 10);
}

TEST(GlobalStarMatchTest, DoubledScaleFailsFirstPassButMatchesInSecond) {
  const auto first = field(50, 17);
  const mat3 truth = affine(2, 0, -300, 0, 2, -200);
  const auto second = mapped(first, truth);
  // The first pass alone, with its scale limits, votes for nothing.
  EXPECT_TRUE(gsm::triangleVotePairs(gsm::brightestStars(first, 20),
                                     gsm::brightestStars(second, 20), 0.002f, 0.9f, 1.1f)
                  .empty());
  const gsm::Result r = gsm::match(first, second, hdrMatchParams());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.inliers, 50);
  EXPECT_LT(cornerError(r.transform, truth, 1000), 1e-2f);
}

TEST(GlobalStarMatchTest, RotatedFieldWithNoiseAndUnrelatedStars) {
  // 30 degrees, 2% scale and a shift; 0.2 px of noise; a third of each list unrelated.
  const float c = std::cos(0.5235988f) * 1.02f, s = std::sin(0.5235988f) * 1.02f;
  const mat3 truth = affine(c, -s, 250, s, c, -120);
  const auto common = field(120, 19);
  std::vector<Star> first = common, second = mapped(common, truth);
  std::mt19937 random(23);
  std::normal_distribution<float> noise(0, 0.2f);
  for (Star& st : second) st.x += noise(random), st.y += noise(random);
  for (const Star& extra : field(60, 29)) first.push_back(extra);
  const auto extraSecond = field(60, 31);
  second.insert(second.begin(), extraSecond.begin(), extraSecond.end());  // shifts indices by 60

  const gsm::Result r = gsm::match(first, second, hdrMatchParams());
  ASSERT_TRUE(r.ok);
  EXPECT_LT(cornerError(r.transform, truth, 1000), 0.1f);
  EXPECT_GE(r.inliers, 110);
  EXPECT_LT(r.rms, 0.5f);
  int correct = 0;
  // Common star i of the first list sits at i + 60 in the second after the insertion, and only
  // such pairs count as correct.
  for (const auto& [i, j] : r.matches) correct += (i < 120 && j == i + 60);
  EXPECT_GE(correct, r.inliers - 2);
}

TEST(GlobalStarMatchTest, FailedAcceptanceKeepsTransformAndCounts) {
  const auto first = field(40, 37);
  const auto second = mapped(first, affine(1, 0, 5, 0, 1, 7));
  gsm::Params params = hdrMatchParams();
  // All 40 stars pair, yet the result is refused; the transform, counts and matches found must
  // still be reported.
  params.minInliers = 41;  // one more than can be found
  const gsm::Result r = gsm::match(first, second, params);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.inliers, 40);
  EXPECT_EQ(r.matches.size(), 40u);
  EXPECT_NEAR(r.transform.m[6], 5.0f, 1e-3);
  EXPECT_NEAR(r.transform.m[7], 7.0f, 1e-3);
}

TEST(GlobalStarMatchTest, UnusableStarsAreIgnored) {
  auto first = field(50, 41);
  const mat3 truth = affine(1, 0, -12, 0, 1, 6);
  auto second = mapped(first, truth);
  first[0].flux = kNaN;
  first[1].x = kNaN;
  first[2].y = kInf;
  second[3].flux = kInf;
  second[4].x = -kInf;
  // Six of 50 stars in total are unusable, so at least 45 of the rest must still fit.
  second[5] = star(kNaN, kNaN, kNaN, kNaN);
  const gsm::Result r = gsm::match(first, second, hdrMatchParams());
  ASSERT_TRUE(r.ok);
  EXPECT_LT(cornerError(r.transform, truth, 1000), 1e-2f);
  EXPECT_GE(r.inliers, 45);
}

TEST(GlobalStarMatchTest, RepeatableAcrossCallsAndThreads) {
  auto first = field(300, 43);
  const float c = std::cos(1.0f), s = std::sin(1.0f);
  auto second = mapped(first, affine(c, -s, 600, s, c, 100));
  std::mt19937 random(47);
  std::normal_distribution<float> noise(0, 0.5f);
  for (Star& st : second) st.x += noise(random), st.y += noise(random);

  const gsm::Result a = gsm::match(first, second, hdrMatchParams());
  const gsm::Result b = gsm::match(first, second, hdrMatchParams());
  gsm::Result other;
  // The result must match bit for bit on another thread and on repeated calls, so no state left by
  // an earlier call or tied to a thread may change it.
  std::thread([&] { other = gsm::match(first, second, hdrMatchParams()); }).join();
  ASSERT_TRUE(a.ok);
  for (const gsm::Result* r : {&b, static_cast<const gsm::Result*>(&other)}) {
    EXPECT_EQ(std::memcmp(a.transform.m, r->transform.m, sizeof a.transform.m), 0);
    EXPECT_EQ(a.matches, r->matches);
    EXPECT_EQ(a.rms, r->rms);
  }
}

}  // namespace
}  // namespace kelvo

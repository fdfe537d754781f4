// Quads: shape invariants, the builders' choices, duplicate suppression, matching by
// shape and the scale and rotation votes.
#include "astrometry/plateSolver/quads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace kelvo {
namespace {

using namespace plateSolver::detail;

TEST(PlateSolverQuadsTest, SquareRatiosSurviveRotationScaleAndShift) {
  struct Case {
    double angle, scale, dx, dy;
  };
  const Case cases[] = {{0, 1, 0, 0}, {0.7, 3.5, 100, -40}, {2.9, 0.01, -1e4, 5}};
  for (const Case& c : cases) {
    double x[4], y[4];
    const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; ++k) {
      x[k] = c.scale * (std::cos(c.angle) * corners[k][0] - std::sin(c.angle) * corners[k][1]) + c.dx;
      y[k] = c.scale * (std::sin(c.angle) * corners[k][0] + std::cos(c.angle) * corners[k][1]) + c.dy;
    }
    Quad q;
    ASSERT_TRUE(makeQuad(x[0], y[0], x[1], y[1], x[2], y[2], x[3], y[3], q));
    EXPECT_NEAR(q.longest, c.scale * std::sqrt(2.0), 1e-9 * c.scale);
    EXPECT_NEAR(q.ratios[0], 1, 1e-9);
    for (int k = 1; k < 5; ++k) EXPECT_NEAR(q.ratios[k], 0.70711, 1e-5) << k;
    EXPECT_NEAR(q.cx, x[0] / 4 + x[1] / 4 + x[2] / 4 + x[3] / 4, 1e-9);
    EXPECT_GE(q.direction, 0);
    EXPECT_LT(q.direction, M_PI);
  }
  Quad q;
  EXPECT_FALSE(makeQuad(5, 5, 5, 5, 5, 5, 5, 5, q));
  // The longest side (0,2) points at 45 degrees, within the fast arctangent's error.
  ASSERT_TRUE(makeQuad(0, 0, 1, 0, 1, 1, 0, 1, q));
  EXPECT_NEAR(q.direction, M_PI / 4, 0.005);
}

TEST(PlateSolverQuadsTest, ChoosesTheBuilderByStarCounts) {
  struct Case {
    size_t stars, imageStars;
    int k;
  };
  const Case cases[] = {{10, 10, 7},    {2000, 10, 7},  {2000, 14, 7}, {2000, 15, 6},
                        {2000, 29, 6},  {2000, 30, 9},  {40, 40, 9},   {2000, 40, 9},
                        {6, 14, 6},     {5, 14, 9},     {4, 4, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(neighbourhoodSize(c.stars, c.imageStars), c.k) << c.stars << " " << c.imageStars;
  }
  // Five stars ask for 9 neighbours: no quads; four use the nearest-neighbour builder.
  const std::vector<Star> five = {{0, 0}, {100, 10}, {30, 120}, {200, 70}, {80, 300}};
  std::vector<Quad> quads;
  buildQuads(five, five.size(), quads);
  EXPECT_TRUE(quads.empty());
  buildQuads({five.begin(), five.begin() + 4}, 4, quads);
  EXPECT_EQ(quads.size(), 1u);
  // Seven stars with k = 7: the 35 combinations around each star, duplicates dropped.
  std::vector<Star> seven = five;
  seven.push_back({400, 400});
  seven.push_back({-150, 220});
  buildQuads(seven, seven.size(), quads);
  EXPECT_EQ(quads.size(), 35u);
}

TEST(PlateSolverQuadsTest, DropsQuadsWhoseCentresNearlyCoincide) {
  struct Case {
    double dx, dy;
    bool kept;
  };
  const Case cases[] = {{0.9, 0.5, false}, {-0.99, 0.99, false}, {1.0, 0, true}, {0, 1.2, true}};
  QuadScratch scratch;  // shared, as a search's cells share it: nothing carries over
  for (const Case& c : cases) {
    std::vector<Quad> quads;
    QuadDeduplicator dedup(16, quads, scratch);
    Quad first, second;
    first.cx = 102.3;
    first.cy = 51.1;
    second.cx = first.cx + c.dx;
    second.cy = first.cy + c.dy;
    EXPECT_TRUE(dedup.add(first));
    EXPECT_EQ(dedup.add(second), c.kept) << c.dx << ", " << c.dy;
  }
}

Quad shaped(double r5, double longest = 10) {
  Quad q;
  q.longest = longest;
  const double r[5] = {0.9, 0.8, 0.7, 0.6, r5};
  for (int k = 0; k < 5; ++k) q.ratios[k] = r[k];
  return q;
}

TEST(PlateSolverQuadsTest, MatchesShapesWithinTheTolerance) {
  std::vector<Quad> catalog = {shaped(0.3 + 0.0071), shaped(0.3 + 0.0069, 5), shaped(0.1),
                               shaped(0.3 - 0.0069, 20)};
  QuadScratch scratch;
  sortCatalogQuads(catalog, scratch);
  std::vector<QuadMatch> matches;
  findMatchesSorted({shaped(0.3)}, catalog, 0.007, matches);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_DOUBLE_EQ(matches[0].scale, 0.5);  // the sorted catalogue's first: 0.2931
  EXPECT_DOUBLE_EQ(matches[1].scale, 2.0);
  for (const QuadMatch& m : matches) EXPECT_NE(m.catalog, 3u);  // 0.3071 is the last
}

// Every pair the tolerance admits, by comparing all of them.
std::vector<QuadMatch> matchesOfAllPairs(const std::vector<Quad>& image, const std::vector<Quad>& catalog,
                                         double tolerance) {
  const float c = float(tolerance * 1.00001 + 1e-7);
  std::vector<QuadMatch> matches;
  for (size_t i = 0; i < image.size(); ++i) {
    for (size_t k = 0; k < catalog.size(); ++k) {
      bool close = catalog[k].longest >= 1e-10;
      for (int r = 0; r < 5 && close; ++r) {
        close = std::fabs(float(image[i].ratios[r]) - float(catalog[k].ratios[r])) <= c &&
                std::fabs(image[i].ratios[r] - catalog[k].ratios[r]) <= tolerance;
      }
      if (close) matches.push_back({i, k, image[i].longest / catalog[k].longest});
    }
  }
  return matches;
}

TEST(PlateSolverQuadsTest, MatchingFindsEveryPairTheToleranceAdmits) {
  // Image quads of a random field, and catalogue quads shaped like them with the two
  // smallest ratios moved to just inside and just outside the tolerance, where the
  // search's cells meet.
  std::mt19937 random(5);
  std::uniform_real_distribution<double> position(0, 1000);
  std::vector<Star> stars(60);
  for (Star& s : stars) s = {position(random), position(random), 1, 2};
  std::vector<Quad> image;
  buildQuads(stars, stars.size(), image);
  ASSERT_GT(image.size(), 1000u);
  QuadScratch scratch;
  for (const double tolerance : {0.007, 0.0005, 0.05}) {
    std::vector<Quad> catalog;
    for (size_t i = 0; i < image.size(); i += 7) {
      for (const double step : {-1.0001, -0.9999, 0.0, 0.9999, 1.0001}) {
        Quad q = image[i];
        q.longest *= 2;
        q.ratios[3] += step * tolerance;
        q.ratios[4] -= step * tolerance;
        catalog.push_back(q);
      }
    }
    sortCatalogQuads(catalog, scratch);
    std::vector<QuadMatch> matches;
    findMatchesSorted(image, catalog, tolerance, matches);
    const std::vector<QuadMatch> expected = matchesOfAllPairs(image, catalog, tolerance);
    ASSERT_EQ(matches.size(), expected.size()) << tolerance;
    for (size_t m = 0; m < matches.size(); ++m) {
      EXPECT_EQ(matches[m].image, expected[m].image) << tolerance << " " << m;
      EXPECT_EQ(matches[m].catalog, expected[m].catalog) << tolerance << " " << m;
      EXPECT_EQ(matches[m].scale, expected[m].scale) << tolerance << " " << m;
    }
  }
}

TEST(PlateSolverQuadsTest, SortingKeepsTheOrderOfEqualSmallestRatios) {
  QuadScratch scratch;
  for (const size_t count : {5u, 3u}) {  // the second sort reuses the first one's memory
    std::vector<Quad> quads = {shaped(0.3, 1), shaped(0.2, 2), shaped(0.3, 3), shaped(0.1, 4), shaped(0.2, 5)};
    quads.resize(count);
    sortCatalogQuads(quads, scratch);
    std::vector<double> order;
    for (const Quad& q : quads) order.push_back(q.longest);
    EXPECT_EQ(order, count == 5 ? (std::vector<double>{4, 2, 5, 1, 3}) : (std::vector<double>{2, 1, 3}));
  }
  // Many ratios, a third of them repeated, 0 and 1 among them: the order of a stable
  // comparison sort.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> ratio(0, 1);
  std::vector<Quad> quads;
  for (int k = 0; k < 3000; ++k) {
    const double r = k % 3 == 0 && k > 0 ? quads[size_t(k) / 2].ratios[4] : k == 1 ? 0.0 : k == 2 ? 1.0 : ratio(random);
    quads.push_back(shaped(r, k));
  }
  std::vector<Quad> expected = quads;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Quad& a, const Quad& b) { return a.ratios[4] < b.ratios[4]; });
  sortCatalogQuads(quads, scratch);
  for (size_t k = 0; k < quads.size(); ++k) ASSERT_EQ(quads[k].longest, expected[k].longest) << k;
}

TEST(PlateSolverQuadsTest, KeepsMatchesNearTheMedianScale) {
  const std::vector<QuadMatch> matches = {
      {0, 0, 1.0}, {1, 1, 1.0069}, {2, 2, 0.9931}, {3, 3, 1.008}, {4, 4, 1.0}};
  std::vector<QuadMatch> kept;
  filterByScale(matches, 0.007, kept);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[3].image, 4u);
  filterByScale({}, 0.007, kept);
  EXPECT_TRUE(kept.empty());
}

TEST(PlateSolverQuadsTest, VoteTieTakesTheMirroredGroup) {
  // Directions (image, catalogue): matches 0 and 1 agree on the difference, 0 and 2 on
  // the sum; two against two.
  const double directions[3][2] = {{0.5, 0.2}, {0.8, 0.5}, {0.45, 0.25}};
  std::vector<Quad> image(3), catalog(3);
  std::vector<QuadMatch> matches;
  for (size_t k = 0; k < 3; ++k) {
    image[k].direction = directions[k][0];
    catalog[k].direction = directions[k][1];
    image[k].cx = double(k);
    catalog[k].cx = 10.0 * double(k);
    matches.push_back({k, k, 1.0});
  }
  std::vector<QuadMatch> kept;
  voteFilter(image, catalog, matches, 0.007, kept);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].image, 0u);
  EXPECT_EQ(kept[1].image, 2u);
  // A third match on the difference makes the direct group win.
  image.push_back(image[1]);
  catalog.push_back(catalog[1]);
  matches.push_back({3, 3, 1.0});
  voteFilter(image, catalog, matches, 0.007, kept);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1].image, 1u);

  Points imagePoints, catalogPoints;
  extractStarPairs(image, catalog, kept, imagePoints, catalogPoints);
  ASSERT_EQ(imagePoints.size(), 3u);
  EXPECT_EQ(catalogPoints[1].first, 10.0);
}

TEST(PlateSolverQuadsTest, VoteBinsScalesByTheirShare) {
  // A coarse field: the true group of 5 at 0.0836 px/", and 8 chance matches that
  // agree on the angle but scatter between 0.055 and 0.074 px/" (one bin of a fixed
  // width of 0.05): the true group wins.
  std::vector<Quad> image, catalog;
  std::vector<QuadMatch> matches;
  const auto add = [&](double scale) {
    Quad q;
    q.direction = 0.3;
    image.push_back(q);
    catalog.push_back(q);
    matches.push_back({image.size() - 1, catalog.size() - 1, scale});
  };
  for (int k = 0; k < 5; ++k) add(0.0836 * (1 + 0.001 * k));
  for (int k = 0; k < 8; ++k) add(0.055 + 0.0027 * k);
  std::vector<QuadMatch> kept;
  voteFilter(image, catalog, matches, 0.007, kept);
  ASSERT_EQ(kept.size(), 5u);
  for (const QuadMatch& m : kept) EXPECT_LT(m.image, 5u);
  // Matches of no usable scale take no part.
  voteFilter(image, catalog, {{0, 0, 0.0}, {1, 1, NAN}}, 0.007, kept);
  EXPECT_TRUE(kept.empty());
}

}  // namespace
}  // namespace kelvo

// The HDR node's host arithmetic: star level, the order of base and donors, and the
// exposure scale from matched stars.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/error.h"
#include "errorOf.h"
#include "nodes/hdr/hdrExposure.h"

namespace kelvo {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<Star> withFluxes(std::initializer_list<float> fluxes) {
  std::vector<Star> stars;
  for (const float f : fluxes) {
    Star s;
    s.flux = f;
    stars.push_back(s);
  }
  return stars;
}

TEST(HdrExposure, StarLevelIsTheLowerQuartile) {
  EXPECT_FLOAT_EQ(hdrStarLevel(withFluxes({5, 1, 4, 2, 3, 6, 7, 8})), 3);  // element 2 of 8
  EXPECT_FLOAT_EQ(hdrStarLevel(withFluxes({4, 1, 3, 2})), 2);              // element 1 of 4
  // Non-finite and tiny fluxes are left out; fewer than 4 left gives 0.
  EXPECT_FLOAT_EQ(hdrStarLevel(withFluxes({4, kNaN, 1e-6f, 3, 2})), 0);
  EXPECT_FLOAT_EQ(hdrStarLevel({}), 0);
}

TEST(HdrExposure, BaseChoice) {
  const struct {
    const char* what;
    std::vector<HdrInputKey> inputs;
    std::vector<int> order;
  } cases[] = {
      {"backgrounds tell", {{0, 0.01f, 9}, {1, 0.05f, 1}, {2, 0.02f, 5}}, {1, 2, 0}},
      // 0.0115 is not above 1.2 * 0.010: the star levels decide.
      {"backgrounds too close", {{0, 0.010f, 2}, {1, 0.011f, 7}, {2, 0.0115f, 4}}, {1, 2, 0}},
      // Backgrounds far apart but below 1e-4: star levels again.
      {"backgrounds near zero", {{0, 0.00001f, 1}, {1, 0.00009f, 3}}, {1, 0}},
      {"equal keys keep the lower input first", {{0, 0.02f, 5}, {1, 0.02f, 5}}, {0, 1}},
      {"equal levels after a gap", {{1, 0.02f, 5}, {2, 0.02f, 5}}, {1, 2}},
      {"a NaN level sorts last", {{0, 0.02f, kNaN}, {2, 0.02f, 1}}, {2, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(hdrInputOrder(c.inputs), c.order) << c.what;
}

// Matched pairs (donor i, base i) of stars with the given fluxes.
struct Pairs {
  std::vector<Star> donor, base;
  global_star_match::Result match;
};

Pairs pairsOf(const std::vector<std::pair<float, float>>& fluxes) {
  Pairs p;
  for (const auto& [donor, base] : fluxes) {
    p.match.matches.emplace_back(static_cast<int>(p.donor.size()), static_cast<int>(p.base.size()));
    p.donor.push_back(withFluxes({donor})[0]);
    p.base.push_back(withFluxes({base})[0]);
  }
  return p;
}

TEST(HdrExposure, ScaleIsTheMedianRatioOfTheFainterStars) {
  const struct {
    const char* what;
    std::vector<std::pair<float, float>> fluxes;  // (donor, base)
    float scale;
  } cases[] = {
      // Under 6 pairs every pair counts: ratios 2, 3, 4, 5 -> element 2.
      {"four pairs", {{1, 2}, {1, 3}, {1, 4}, {1, 5}}, 4},
      // 8 pairs: the 6 faintest base stars count, ratios 1..6 -> element 3.
      {"brightest quarter left out",
       {{10, 10}, {10, 20}, {10, 30}, {10, 40}, {10, 50}, {10, 60}, {2, 70}, {2, 80}},
       4},
      // Ratios outside [0.05, 50] and tiny fluxes are no samples.
      {"outliers dropped", {{1, 4}, {1, 4}, {1, 4}, {1, 4}, {0.01f, 4}, {1, 1e-6f}, {1, 0.01f}}, 4},
  };
  for (const auto& c : cases) {
    const Pairs p = pairsOf(c.fluxes);
    EXPECT_FLOAT_EQ(exposureScale(p.donor, p.base, p.match), c.scale) << c.what;
  }

  Pairs bright = pairsOf({{1, 60}, {1, 70}, {1, 80}, {1, 90}, {1, 100}});
  EXPECT_EQ(test::errorOf([&] { exposureScale(bright.donor, bright.base, bright.match); }),
            "HDR: not enough star pairs for scale (0)");
  Pairs broken = pairsOf({{1, 2}, {1, 2}, {1, 2}, {1, 2}});
  broken.match.matches[0] = {7, 0};
  broken.match.matches[1] = {0, -1};
  EXPECT_EQ(test::errorOf([&] { exposureScale(broken.donor, broken.base, broken.match); }),
            "HDR: not enough star pairs for scale (2)");
}

}  // namespace
}  // namespace kelvo

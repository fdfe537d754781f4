// The denoise host steps: tile origins, the identity round trip, feathered blending
// where two tiles overlap, strength, bright pixels, cancel and a wrong-sized answer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "errorOf.h"
#include "graxpert/gxDenoiseTiles.h"
#include "gxTestSupport.h"

namespace kelvo {
namespace {

// Progress callback that ignores every fraction, for the tests that do not look at progress.
const auto noProgress = [](float) {};

// The cases expect origins 224 apart, so neighbouring 256-wide tiles share 32 pixels, with the
// last tile moved back to end exactly at the edge. For 1000 the fifth origin is 1000 - 256 = 744.
// For 481 a third tile starts at 225, one pixel past the second. Any size up to 256 gives the
// single origin 0.
TEST(GxDenoiseTilesTest, TileOriginsEndAtTheFarEdge) {
  const struct {
    int n;
    std::vector<int> origins;
  } cases[] = {{1000, {0, 224, 448, 672, 744}}, {300, {0, 44}}, {256, {0}}, {100, {0}},
               {480, {0, 224}},                 {481, {0, 224, 225}}};
  for (const auto& c : cases) {
    // Starting from a stale value checks that tileOrigins replaces the list rather than appending
    // to it.
    std::vector<int> origins{99};
    tileOrigins(c.n, origins);
    EXPECT_EQ(origins, c.origins) << c.n;
  }
}

TEST(GxDenoiseTilesTest, IdentityModelReturnsTheInput) {
  for (auto [width, height] : {std::pair{200, 300}, std::pair{1000, 1000}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    std::vector<float> input = test::noisyRgba(width, height, 3);
    // A NaN in the green channel of pixel (5, 17) checks how a value that is not a number passes
    // through the round trip.
    input[(17 * width + 5) * 4 + 1] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> rgba = input;
    std::vector<float> reported;
    std::atomic<bool> cancel{false};
    const GxDenoiseReport report =
        gxDenoise(rgba, width, height, 1, test::identityModel(), cancel, [&](float f) { reported.push_back(f); });

    std::vector<int> across, down;
    tileOrigins(width, across);
    tileOrigins(height, down);
    EXPECT_EQ(report.tiles, static_cast<int>(across.size() * down.size()));
    // Progress is expected once before the first tile and once after each tile, from 0 up to 1.
    ASSERT_EQ(reported.size(), static_cast<size_t>(report.tiles) + 1);
    EXPECT_EQ(reported.front(), 0.0f);
    EXPECT_EQ(reported.back(), 1.0f);

    // A value that is not a number comes back as 0 (up to the rounding of the median).
    EXPECT_NEAR(rgba[(17 * width + 5) * 4 + 1], 0.0f, 1e-6);
    // The NaN's place takes the output's value, so the comparison below measures only the other
    // samples.
    input[(17 * width + 5) * 4 + 1] = rgba[(17 * width + 5) * 4 + 1];
    EXPECT_LT(test::largestRelativeError(rgba, input), 1e-5);
  }
}

TEST(GxDenoiseTilesTest, OverlappingTilesMeetHalfwayWhereBothHaveFullWeight) {
  constexpr int width = 200, height = 300;
  std::vector<float> rgba = test::noisyRgba(width, height, 5);
  std::vector<double> means;
  const GxModelCall mean = [&](std::vector<float>& in, std::vector<float>& out) {
    means.push_back(std::accumulate(in.begin(), in.end(), 0.0) / static_cast<double>(in.size()));
    test::tileMeanModel()(in, out);
  };
  std::atomic<bool> cancel{false};
  const GxDenoiseReport report = gxDenoise(rgba, width, height, 1, mean, cancel, noProgress);
  ASSERT_EQ(means.size(), 2u);

  // Maps a normalised model answer back to picture values by undoing the per-channel median and
  // MAD scaling given in the report.
  const auto value = [&](double normalised, int c) { return normalised / 0.04 * report.mad[c] + report.median[c]; };
  // Rows below 44 lie only in the first tile and rows above 255 only in the second. The rows
  // between get the plain average wherever neither tile is in its ramp.
  for (int y : {0, 43, 76, 150, 223, 256, 299}) {
    for (int c = 0; c < 3; ++c) {
      double expected = value((means[0] + means[1]) / 2, c);
      if (y < 44) expected = value(means[0], c);
      if (y > 255) expected = value(means[1], c);
      EXPECT_NEAR(rgba[(static_cast<size_t>(y) * width + 120) * 4 + c], expected, 1e-5) << y << " " << c;
    }
  }
  // Inside the overlap's ramps the weights shift from one tile to the other.
  const double v0 = value(means[0], 0), v1 = value(means[1], 0);
  // At row 60 the second tile is 16 rows past its origin 44, so its weight is (16 + 0.5) / 32. At
  // row 240 the first tile is 15 rows before its last row 255, so its weight is (15 + 0.5) / 32.
  // In both rows the other tile keeps weight 1.
  const double rampUp = 16.5 / 32, rampDown = 15.5 / 32;  // lower tile at row 60, upper at row 240
  EXPECT_NEAR(rgba[(60 * width + 120) * 4], (v0 + v1 * rampUp) / (1 + rampUp), 1e-5);
  EXPECT_NEAR(rgba[(240 * width + 120) * 4], (v0 * rampDown + v1) / (1 + rampDown), 1e-5);
}

TEST(GxDenoiseTilesTest, StrengthMixesAndBrightChannelsKeepTheirInput) {
  constexpr int width = 300, height = 260;
  const std::vector<float> input = [] {
    std::vector<float> rgba = test::noisyRgba(width, height, 9);
    rgba[(100 * width + 100) * 4 + 2] = 1000;  // normalised far above 10
    return rgba;
  }();
  std::atomic<bool> cancel{false};

  int calls = 0;
  std::vector<float> rgba = input;
  // Strength 0 must leave the picture untouched without calling the model at all.
  gxDenoise(rgba, width, height, 0, test::zeroModel(&calls), cancel, noProgress);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(rgba, input);

  // The zero model's answer is each channel's median.
  for (float strength : {0.5f, 1.0f}) {
    rgba = input;
    const GxDenoiseReport report = gxDenoise(rgba, width, height, strength, test::zeroModel(), cancel, noProgress);
    for (size_t pixel : {size_t{0}, size_t{100 * width + 100}, size_t{width * height - 1}}) {
      for (int c = 0; c < 3; ++c) {
        const float in = input[pixel * 4 + c];
        // The bright blue sample keeps its input, and every other sample moves toward the median
        // by the strength; at 0.5 it lands halfway.
        const float expected = in >= 1000 ? in : in + (report.median[c] - in) * strength;
        EXPECT_NEAR(rgba[pixel * 4 + c], expected, 1e-5) << strength << " " << pixel << " " << c;
      }
      // Alpha comes back as 1 whatever the strength.
      EXPECT_EQ(rgba[pixel * 4 + 3], 1.0f);
    }
  }
}

// 600 by 300 gives origins 0, 224 and 344 across and 0 and 44 down, six tiles. The model raises
// the flag on its first call, and the run is expected to end after that one call.
TEST(GxDenoiseTilesTest, CancelStopsBeforeTheNextTileAndAWrongSizeFails) {
  constexpr int width = 600, height = 300;
  std::vector<float> rgba = test::noisyRgba(width, height, 1);
  std::atomic<bool> cancel{false};
  int calls = 0;
  const GxModelCall cancelling = [&](std::vector<float>& in, std::vector<float>& out) {
    ++calls;
    cancel = true;
    out = in;
  };
  EXPECT_EQ(test::errorOf([&] { gxDenoise(rgba, width, height, 1, cancelling, cancel, noProgress); }), "cancelled");
  EXPECT_EQ(calls, 1);

  // The first run left the flag raised; lowering it leaves the answer's size as the second run's
  // only fault.
  cancel = false;
  const GxModelCall wrong = [](std::vector<float>&, std::vector<float>& out) { out.assign(256 * 256, 0); };
  EXPECT_EQ(test::errorOf([&] { gxDenoise(rgba, width, height, 1, wrong, cancel, noProgress); }),
            "GraXpert denoise returned an unexpected tensor");
}

}  // namespace
}  // namespace kelvo

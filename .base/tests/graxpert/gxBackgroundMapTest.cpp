// The background's host steps between the GPU passes: padding, statistics,
// normalisation and the map blur against numpy, the blur's tap counts, a flat
// channel, and a model answering with the wrong size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "errorOf.h"
#include "graxpert/gxBackgroundMap.h"
#include "gxTestSupport.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

// A 240 x 240 RGBA map with a gradient, a ripple and noise, different per channel.
std::vector<float> structuredMap() {
  // A fixed seed keeps the noise, and so every expected value below, the same from run to run.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
  // kGxMapSide pixels per side, four floats per pixel; the fourth is alpha.
  std::vector<float> map(static_cast<size_t>(kGxMapSide) * kGxMapSide * 4);
  for (int y = 0; y < kGxMapSide; ++y) {
    for (int x = 0; x < kGxMapSide; ++x) {
      float* p = map.data() + (static_cast<size_t>(y) * kGxMapSide + x) * 4;
      p[0] = 0.1f + 0.0008f * x + 0.0003f * y + noise(random);
      p[1] = 0.2f + 0.05f * std::sin(x * 0.07f) * std::cos(y * 0.05f) + noise(random);
      // Blue gets a diagonal ramp plus a 0.3 spike on every 17th column, so the statistics and
      // blurs also meet sharp steps, not only smooth slopes.
      p[2] = 0.05f + 0.0004f * (x + y) + (x % 17 == 0 ? 0.3f : 0.0f);
      p[3] = 1;
    }
  }
  return map;
}

TEST(GxBackgroundMapTest, HostStepsMatchNumpy) {
  REQUIRE_INPUT(test::gxReferenceAvailable(), "numpy missing");
  test::TempDir folder;
  const std::vector<float> map = structuredMap();
  // The reference run reads map.raw, leaves padded.raw, normalised.raw and the blur files in the
  // folder, and answers with each channel's median and mad.
  test::writeFloats(folder.path() / "map.raw", map);
  const json::value reference = test::gxReference({"map", (folder.path() / "map.raw").string(), folder.path().string()});

  const std::vector<float> padded = gxPadMap(map);
  // Padding is compared bit for bit, with no tolerance.
  EXPECT_EQ(padded, test::readFloats(folder.path() / "padded.raw"));

  std::vector<float> normalised = padded;
  // The padded map holds three floats per pixel, as the stride-3 loop in the flat-channel test
  // shows; statistics are taken over the whole padded square.
  const auto stats = gxChannelStatistics(normalised, kGxPaddedSide, kGxPaddedSide, 3, 1);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(stats[c].median, reference("median")[c].as_double(), 1e-7) << c;
    EXPECT_NEAR(stats[c].mad, reference("mad")[c].as_double(), 1e-7) << c;
  }
  // Normalisation works in place on the copy, leaving padded untouched for the blur cases below.
  gxNormaliseMap(normalised, stats);
  EXPECT_LT(test::largestRelativeError(normalised, test::readFloats(folder.path() / "normalised.raw")), 1e-4);

  struct Blur {
    float sigma;
    bool cropped;
    const char* file;
    int taps;
  };
  // Tap counts grow with sigma: 10 gives 39 taps, 20 gives 79, 3 gives 11; the sigma-3 case blurs
  // the cropped map at kGxMapSide.
  for (const Blur& blur : {Blur{10, false, "blur10.raw", 39}, Blur{20, false, "blur20.raw", 79},
                           Blur{3, true, "blur3.raw", 11}}) {
    SCOPED_TRACE(blur.file);
    std::vector<float> blurred = blur.cropped ? gxCropMap(padded) : padded;
    blurMap(blurred, blur.cropped ? kGxMapSide : kGxPaddedSide, blur.sigma);
    EXPECT_EQ(blurMapTaps(blur.sigma), blur.taps);
    EXPECT_LT(test::largestRelativeError(blurred, test::readFloats(folder.path() / blur.file)), 1e-5);
  }
}

TEST(GxBackgroundMapTest, SigmasTooSmallOrNotNumbersLeaveTheMapAlone) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 0.6 still gives no taps while 0.75 gives 3, so the cut-off lies between them; NaN and infinity
  // must not slip through a comparison.
  for (float sigma : {0.0f, -2.0f, 0.6f, nan, inf}) {
    EXPECT_EQ(blurMapTaps(sigma), 0) << sigma;
    // Pad then crop to get the same three-channel map that the background step blurs.
    std::vector<float> map = gxCropMap(gxPadMap(structuredMap()));
    const std::vector<float> before = map;
    blurMap(map, kGxMapSide, sigma);
    EXPECT_EQ(map, before) << sigma;
  }
  EXPECT_EQ(blurMapTaps(0.75f), 3);
}

TEST(GxBackgroundMapTest, AFlatChannelHasTheDeviationFloorAndNormalisesToZero) {
  std::vector<float> map = structuredMap();
  // Green is set to one constant over every pixel.
  for (size_t i = 1; i < map.size(); i += 4) map[i] = 0.3f;
  std::vector<float> padded = gxPadMap(map);
  const auto stats = gxChannelStatistics(padded, kGxPaddedSide, kGxPaddedSide, 3, 1);
  EXPECT_FLOAT_EQ(stats[1].median, 0.3f);
  // A constant channel's absolute deviation is zero; the statistic reports kGxMadFloor instead,
  // and normalising then sends every pixel, each equal to the median, to exactly 0.
  EXPECT_FLOAT_EQ(stats[1].mad, kGxMadFloor);
  gxNormaliseMap(padded, stats);
  // Starting at 1 with stride 3 walks the green values of the three-channel layout.
  for (size_t i = 1; i < padded.size(); i += 3) ASSERT_EQ(padded[i], 0.0f) << i;
}

TEST(GxBackgroundMapTest, IdentityModelGivesTheBlurredMapBackAndAWrongSizeIsRefused) {
  const std::vector<float> map = structuredMap();
  std::array<GxChannelStats, 3> stats;
  // With an identity model and smoothing 0 the prediction should be the padded, cropped map
  // blurred by kGxMapBlur, so the normalisation must undo itself exactly.
  const std::vector<float> predicted = gxPredictBackground(map, 0, test::identityModel(), stats);
  std::vector<float> expected = gxCropMap(gxPadMap(map));
  blurMap(expected, kGxMapSide, kGxMapBlur);
  // The prediction comes back as RGBA at the input's size, while expected holds three floats per
  // pixel, hence the two index strides below.
  ASSERT_EQ(predicted.size(), map.size());
  for (size_t i = 0; i < expected.size() / 3; ++i) {
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(predicted[i * 4 + c], expected[i * 3 + c], 1e-5) << i;
    // Alpha is written as 1 whatever the model does.
    ASSERT_EQ(predicted[i * 4 + 3], 1.0f);
  }

  // 250 x 250 x 3 does not match the map's shape, so prediction must refuse it with an error
  // rather than read the wrong number of values.
  const GxModelCall tooLarge = [](std::vector<float>&, std::vector<float>& out) { out.assign(250 * 250 * 3, 0); };
  EXPECT_EQ(test::errorOf([&] { gxPredictBackground(map, 0.5f, tooLarge, stats); }),
            "GraXpert background returned an unexpected tensor");
}

}  // namespace
}  // namespace kelvo

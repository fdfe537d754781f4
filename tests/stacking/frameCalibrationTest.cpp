#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "imageTestSupport.h"
#include "stacking/frameCalibration.h"

namespace kelvo {
namespace {

using test::readBack;

constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;
constexpr int kW = 6, kH = 4;

std::vector<float> pattern(float base, float step, bool mosaic) {
  std::vector<float> pixels(kW * kH * 4);
  for (int i = 0; i < kW * kH; ++i) {
    for (int c = 0; c < 3; ++c) pixels[i * 4 + c] = base + step * (i + (mosaic ? 0 : 7 * c));
    pixels[i * 4 + 3] = 1;
  }
  return pixels;
}

ImageRef upload(const std::vector<float>& pixels) {
  ImageRef image = test::gpu().images().acquireRef("test.image", kW, kH, kRGBA);
  image->upload(pixels.data());
  return image;
}

FrameCalibration::Cache cacheOf(bool cfa, bool dark, bool flat, vec3 flatMean = {1, 1, 1}) {
  FrameCalibration::Cache cache;
  cache.layout = {kW, kH, cfa, 1, 0, 3};
  cache.flatMean = flatMean;
  cache.hasDark = dark;
  cache.hasFlat = flat;
  return cache;
}

void expectNear(const std::vector<float>& want, const std::vector<float>& got) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], 1e-6f * std::abs(want[i]) + 1e-7f) << "value " << i;
  }
}

TEST(FrameCalibrationTest, WithoutMastersNothingHappens) {
  FrameCalibration calibration(test::gpu());
  const std::vector<float> light = pattern(0.5f, 0.01f, false);
  ImageRef image = upload(light);
  calibration.apply(*image, 0, 3, true, 0, 1, nullptr);  // no layout to check against
  EXPECT_EQ(readBack(*image), light);
  EXPECT_FALSE(calibration.resident());
}

TEST(FrameCalibrationTest, ColorFrame) {
  FrameCalibration calibration(test::gpu());
  const std::vector<float> light = pattern(0.5f, 0.01f, false);
  const std::vector<float> dark = pattern(0.05f, 0.001f, false);
  const std::vector<float> flat = pattern(0.8f, 0.004f, false);
  const vec3 mean{0.9f, 0.85f, 0.95f};
  ASSERT_TRUE(calibration.restore(dark, flat, cacheOf(false, true, true, mean)));
  ImageRef image = upload(light);
  calibration.apply(*image, 0, 3, false, 0, 0, nullptr);
  EXPECT_TRUE(calibration.resident());
  std::vector<float> want = light;
  const float levels[3] = {mean.x, mean.y, mean.z};
  for (size_t i = 0; i < want.size(); ++i) {
    if (i % 4 == 3) continue;
    want[i] = (light[i] - dark[i]) / (flat[i] / levels[i % 4]);
  }
  expectNear(want, readBack(*image));

  // Darks alone: subtracted one to one, the placeholder stands in for the flat.
  ASSERT_TRUE(calibration.restore(dark, {}, cacheOf(false, true, false)));
  image = upload(light);
  calibration.apply(*image, 0, 3, false, 0, 0, nullptr);
  for (size_t i = 0; i < want.size(); ++i) want[i] = i % 4 == 3 ? 1 : light[i] - dark[i];
  expectNear(want, readBack(*image));
}

TEST(FrameCalibrationTest, MosaicUsesTheChannelOfEachPhotosite) {
  FrameCalibration calibration(test::gpu());
  const std::vector<float> light = pattern(0.5f, 0.01f, true);
  const std::vector<float> flat = pattern(0.6f, 0.01f, true);
  const vec3 mean{2, 4, 8};
  ASSERT_TRUE(calibration.restore({}, flat, cacheOf(true, false, true, mean)));
  ImageRef image = upload(light);
  GpuBatch batch = test::gpu().beginBatch();
  calibration.apply(*image, 0, 3, true, 1, 0, &batch);  // red at column 1 of row 0
  EXPECT_EQ(readBack(*image), light);              // recorded, not yet run
  test::gpu().submit(batch);
  std::vector<float> want = light;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool redColumn = x % 2 == 1, redRow = y % 2 == 0;
      const float level = redColumn && redRow ? mean.x : (!redColumn && !redRow ? mean.z : mean.y);
      const size_t i = (y * kW + x) * 4;
      for (int c = 0; c < 3; ++c) want[i + c] = light[i] / (flat[i] / level);
    }
  }
  expectNear(want, readBack(*image));
}

// Master values that leave a light pixel without data: the calibrated value is NaN
// (which registration and the integrators leave out), never the quotient, which
// stacked such pixels as bands of 1e5 on a sky of 0.05, or a dead photosite's block at
// 24 000 times the sky. A flat has no light where it is not finite, not positive, or
// under 1 % of its channel's level; just above that, and for vignetting, it keeps the
// formula. Colour frames lose only the channel concerned; a mosaic pixel all three.
TEST(FrameCalibrationTest, MasterValuesWithoutLightGiveNoData) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Hole {
    int pixel, channel;
    bool inDark;
    float value;  // a dark's value, or a flat's over its channel's level
    bool data;
  };
  const Hole holes[] = {
      {1, 0, false, nan, false},             // a masked row of the flat
      {4, 1, false, 0, false},               // a hole of zeros
      {7, 2, false, -0.3f, false},           //
      {9, 0, false, inf, false},             //
      {12, 1, false, 4e-7f, false},          // a float flat's dead pixel
      {13, 2, false, 1 / 30000.0f, false},   // a 16-bit dead pixel: 1 ADU where the flat reads 30 000
      {14, 0, false, 0.005f, false},         //
      {16, 1, false, 0.0099f, false},        //
      {17, 2, false, 0.0101f, true},         // just above the share: a gain of 99
      {18, 0, false, 0.05f, true},           //
      {19, 1, false, 0.25f, true},           // a vignetted corner
      {15, 2, true, nan, false},             // a masked dark pixel
      {20, 0, true, -inf, false},            //
  };
  const vec3 mean{0.9f, 0.85f, 0.95f};
  const float levels[3] = {mean.x, mean.y, mean.z};
  const auto levelAt = [&](int i, int c, bool mosaic) {
    const int x = i % kW, y = i / kW;
    const bool redColumn = x % 2 == 1, redRow = y % 2 == 0;  // red at column 1 of row 0
    return levels[!mosaic ? c : redColumn && redRow ? 0 : (!redColumn && !redRow ? 2 : 1)];
  };
  for (const bool mosaic : {false, true}) {
    SCOPED_TRACE(mosaic ? "mosaic" : "color");
    const std::vector<float> light = pattern(0.5f, 0.01f, mosaic);
    std::vector<float> dark = pattern(0.05f, 0.001f, mosaic), flat = pattern(0.8f, 0.004f, mosaic);
    std::vector<bool> data(size_t(kW) * kH * 4, true);
    for (const Hole& h : holes) {
      for (int c = 0; c < 3; ++c) {
        if (!mosaic && c != h.channel) continue;
        (h.inDark ? dark : flat)[h.pixel * 4 + c] = h.inDark ? h.value : h.value * levelAt(h.pixel, h.channel, mosaic);
        data[h.pixel * 4 + c] = h.data;
      }
    }
    FrameCalibration calibration(test::gpu());
    ASSERT_TRUE(calibration.restore(dark, flat, cacheOf(mosaic, true, true, mean)));
    ImageRef image = upload(light);
    calibration.apply(*image, 0, 3, mosaic, mosaic ? 1 : 0, 0, nullptr);
    const std::vector<float> got = readBack(*image);
    ASSERT_EQ(got.size(), light.size());
    for (int i = 0; i < kW * kH; ++i) {
      for (int c = 0; c < 3; ++c) {
        const size_t at = size_t(i) * 4 + c;
        const size_t from = mosaic ? size_t(i) * 4 : at;  // a mosaic's value is in each channel alike
        if (data[at]) {
          const float want = (light[from] - dark[from]) / (flat[from] / levelAt(i, c, mosaic));
          EXPECT_NEAR(got[at], want, 1e-5f * std::abs(want)) << "pixel " << i << " channel " << c;
        } else {
          EXPECT_TRUE(std::isnan(got[at])) << "pixel " << i << " channel " << c << ": " << got[at];
        }
      }
      EXPECT_EQ(got[size_t(i) * 4 + 3], 1.0f);
    }
  }
}

TEST(FrameCalibrationTest, FramesMustFitTheMasters) {
  FrameCalibration calibration(test::gpu());
  const std::vector<float> dark = pattern(0.05f, 0.001f, true);
  ASSERT_TRUE(calibration.restore(dark, {}, cacheOf(true, true, false)));
  ImageRef other = test::gpu().images().acquireRef("test.image", kW, kH + 1, kRGBA);
  ImageRef image = upload(dark);
  // Each failure names the frame of the sequence being loaded, counted from 1.
  EXPECT_EQ(test::errorOf([&] { calibration.apply(*other, 5, 3, true, 1, 0, nullptr); }),
            "light frame 6 has size 6x5, expected 6x4");
  EXPECT_EQ(test::errorOf([&] { calibration.apply(*image, 1, 3, false, 0, 0, nullptr); }),
            "light frame 2 has incompatible CFA layout");
  EXPECT_EQ(test::errorOf([&] { calibration.apply(*image, 0, 3, true, 1, 1, nullptr); }),
            "light frame 1 has incompatible CFA phase");
  EXPECT_EQ(readBack(*image), dark);

  // Grey lights on color masters and color lights on grey ones; a cache that does not
  // know the planes checks none.
  FrameCalibration::Cache color = cacheOf(false, true, false);
  ASSERT_TRUE(calibration.restore(dark, {}, color));
  EXPECT_EQ(test::errorOf([&] { calibration.apply(*image, 7, 1, false, 0, 0, nullptr); }),
            "light frame 8 has 1 plane, expected 3 planes");
  color.layout.planes = 1;
  ASSERT_TRUE(calibration.restore(dark, {}, color));
  EXPECT_EQ(test::errorOf([&] { calibration.apply(*image, 2, 3, false, 0, 0, nullptr); }),
            "light frame 3 has 3 planes, expected 1 plane");
  EXPECT_EQ(readBack(*image), dark);
  color.layout.planes = 0;
  ASSERT_TRUE(calibration.restore(dark, {}, color));
  EXPECT_EQ(test::errorOf([&] { calibration.apply(*image, 0, 1, false, 0, 0, nullptr); }), "(no error)");
  ASSERT_TRUE(calibration.restore(dark, {}, cacheOf(true, true, false)));

  // Refused restores change nothing.
  EXPECT_FALSE(calibration.restore({}, {}, cacheOf(true, true, false)));
  EXPECT_FALSE(calibration.restore(dark, {}, cacheOf(true, false, false)));
  EXPECT_FALSE(calibration.restore(std::vector<float>(dark.size() - 1), {}, cacheOf(true, true, false)));
  FrameCalibration::Cache empty = cacheOf(true, true, false);
  empty.layout.width = 0;
  EXPECT_FALSE(calibration.restore(dark, {}, empty));
  const FrameCalibration::Cache kept = calibration.cache();
  EXPECT_TRUE(kept.hasDark);
  EXPECT_EQ(kept.layout.width, kW);
  calibration.reset();
  EXPECT_FALSE(calibration.cache().hasDark);
  EXPECT_FALSE(calibration.resident());
}

}  // namespace
}  // namespace kelvo

// The RGB histogram against a host count of the same binning: exact counts, with and
// without the sRGB encoding, through one group per 1024 pixels and through a small
// group cap that makes every invocation visit many pixels.
#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "nodes/curves/toneCurve.h"
#include "ui/rgbHistogram.h"

namespace kelvo {
namespace {

using Counts = std::array<std::vector<unsigned>, 3>;

Counts hostCounts(const std::vector<float>& rgba, bool encode) {
  Counts counts;
  for (auto& list : counts) list.assign(256, 0);
  for (size_t i = 0; i < rgba.size(); ++i) {
    if (i % 4 == 3 || !std::isfinite(rgba[i])) continue;
    const float v = encode ? srgbEncode(rgba[i]) : rgba[i];
    const float clamped = v < 0 ? 0 : (v > 1 ? 1 : v);
    ++counts[i % 4][std::min(static_cast<unsigned>(clamped * 256.0f), 255u)];
  }
  return counts;
}

class RgbHistogramTest : public ::testing::Test {
protected:
  static constexpr int kWidth = 131, kHeight = 67;  // 8777 pixels: 9 groups of 1024

  void SetUp() override {
    std::mt19937 random(5111);
    std::uniform_real_distribution<float> spread(-0.2f, 1.3f);
    linear.resize(size_t{kWidth} * kHeight * 4);
    for (float& v : linear) v = spread(random);
    linear[0] = std::numeric_limits<float>::quiet_NaN();
    linear[5] = std::numeric_limits<float>::infinity();
    linear[10] = -std::numeric_limits<float>::infinity();
    linear[12] = 1.0f;
    linear[13] = 0.0f;
    // Values in the middle of their encoded bins, so the encoding cannot tip one over.
    std::uniform_int_distribution<int> bin(0, 255);
    centred.resize(linear.size());
    for (float& v : centred) v = srgbDecode((static_cast<float>(bin(random)) + 0.5f) / 256.0f);
  }

  Counts count(ui::RgbHistogram& histogram, const std::vector<float>& pixels, bool encode) {
    image.upload(pixels.data());
    Counts out;
    histogram.process(image, out, encode);
    return out;
  }

  GpuContext& gpu = test::gpu();
  Image image{gpu, kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT};
  std::vector<float> linear, centred;
};

TEST_F(RgbHistogramTest, CountsEqualTheHostCountExactly) {
  ui::RgbHistogram histogram(gpu);
  EXPECT_EQ(histogram.groupsFor(size_t{kWidth} * kHeight), 9u);
  EXPECT_EQ(count(histogram, linear, false), hostCounts(linear, false));
  EXPECT_EQ(count(histogram, centred, true), hostCounts(centred, true));
  // Non-finite values are not counted.
  const Counts counts = count(histogram, linear, false);
  unsigned red = 0;
  for (unsigned c : counts[0]) red += c;
  EXPECT_EQ(red, static_cast<unsigned>(kWidth * kHeight - 1));
}

TEST_F(RgbHistogramTest, AGroupCapMakesEveryInvocationVisitSeveralPixels) {
  ui::RgbHistogram capped(gpu, 2);
  EXPECT_EQ(capped.groupsFor(size_t{kWidth} * kHeight), 2u);
  EXPECT_EQ(count(capped, linear, false), hostCounts(linear, false));
  EXPECT_EQ(count(capped, centred, true), hostCounts(centred, true));

  ui::RgbHistogram standard(gpu);
  EXPECT_EQ(standard.groupsFor(1), 1u);
  EXPECT_EQ(standard.groupsFor(1024ull * 65535), 65535u);
  EXPECT_EQ(standard.groupsFor(1024ull * 65535 + 1), 65535u) << "above 67 107 840 pixels the groups loop";
}

}  // namespace
}  // namespace kelvo

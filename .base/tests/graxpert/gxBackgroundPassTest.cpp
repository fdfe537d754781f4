// The background extraction end to end with model stand-ins: a gradient flattened by
// subtraction and by division, the guarded division where the background is 0, the
// downsample pass against a CPU box mean, and cancel after the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "errorOf.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "graxpert/gxBackgroundPass.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "gxTestSupport.h"

namespace kelvo {
namespace {

// 500 x 400 differs from the 240 x 240 map in both axes and in aspect, so downsampling and scaling
// back use different factors per axis.
constexpr int kWidth = 500, kHeight = 400;
constexpr VkFormat kFormat = VK_FORMAT_R32G32B32A32_SFLOAT;

class GxBackgroundPassTest : public ::testing::Test {
protected:
  // The service is started for each test and stopped in the destructor, so no work outlives the
  // fixture.
  GxBackgroundPassTest() : service_(nullptr) { service_.start("gpu"); }
  ~GxBackgroundPassTest() override { service_.stop(false); }

  // Uploads the pixels, runs one pass with a cancel flag that nothing sets, and returns the host
  // output; correction 0 is subtraction, 1 division.
  std::vector<float> run(const std::vector<float>& rgba, int correction, float smoothing,
                         const GxModelCall& model = test::identityModel()) {
    Image input(test::gpu(), kWidth, kHeight, kFormat, "graxpert.test.input");
    input.upload(rgba.data());
    GxBackgroundPass pass(test::gpu(), service_);
    std::vector<float> output;
    std::atomic<bool> cancel{false};
    pass.run(input, output, correction, smoothing, model, cancel);
    return output;
  }

  // The spread of channel c over the centre of the image, away from the borders
  // where the map's edge and the blurs' mirroring bend the estimate.
  static std::pair<float, float> centralRange(const std::vector<float>& rgba, int c) {
    // Starting at the infinities lets the first pixel set both bounds.
    float low = INFINITY, high = -INFINITY;
    // The middle three fifths of each axis: rows 80 to 319 and columns 100 to 399.
    for (int y = kHeight / 5; y < kHeight * 4 / 5; ++y) {
      for (int x = kWidth / 5; x < kWidth * 4 / 5; ++x) {
        const float v = rgba[(static_cast<size_t>(y) * kWidth + x) * 4 + c];
        low = std::min(low, v);
        high = std::max(high, v);
      }
    }
    return {low, high};
  }

  GpuService service_;
};

// A linear gradient plus a constant, slightly different per channel.
std::vector<float> gradient(bool multiplied) {
  std::vector<float> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      float* p = rgba.data() + (static_cast<size_t>(y) * kWidth + x) * 4;
      // The slope runs from 0 at the top left to about 0.08 * 499/500 + 0.05 * 399/400 = 0.1299 at
      // the bottom right.
      const float slope = 0.08f * x / kWidth + 0.05f * y / kHeight;
      for (int c = 0; c < 3; ++c) {
        const float base = 0.1f + 0.02f * c;
        // Multiplied, the gradient scales with the channel: red runs 0.1 to about 0.126; otherwise
        // the same slope is added to every channel.
        p[c] = multiplied ? base * (1 + 2 * slope) : base + slope;
      }
      // Alpha 0.5 is a marker the tests check comes through unchanged.
      p[3] = 0.5f;
    }
  }
  return rgba;
}

// Sums every fourth float from c and divides by the pixel count, not by the number of floats.
double channelMean(const std::vector<float>& rgba, int c) {
  double sum = 0;
  for (size_t i = c; i < rgba.size(); i += 4) sum += rgba[i];
  return sum / static_cast<double>(rgba.size() / 4);
}

TEST_F(GxBackgroundPassTest, IdentityModelFlattensAGradient) {
  // The gradient spans 0.13 per channel. A first run left a spread of 4e-7
  // (subtraction) and 4e-6 (division) in the centre, and levels within 3e-5.
  constexpr float kFlat = 2e-5f, kLevel = 1e-4f;
  for (int correction : {0, 1}) {
    SCOPED_TRACE(correction ? "division" : "subtraction");
    const std::vector<float> input = gradient(correction == 1);
    const std::vector<float> output = run(input, correction, 0.5f);
    ASSERT_EQ(output.size(), input.size());
    // The mean of the three channel means, where subtraction leaves every channel's sky.
    const double level = (channelMean(input, 0) + channelMean(input, 1) + channelMean(input, 2)) / 3;
    for (int c = 0; c < 3; ++c) {
      const auto [low, high] = centralRange(output, c);
      EXPECT_LT(high - low, kFlat) << c;
      // Subtraction puts every channel's sky at the background's mean over the three
      // channels, division at the channel's own mean.
      EXPECT_NEAR((low + high) / 2, correction == 0 ? level : channelMean(input, c), kLevel) << c;
    }
    // The pass must not touch alpha.
    for (size_t i = 3; i < output.size(); i += 4) ASSERT_EQ(output[i], 0.5f);
  }
}

TEST_F(GxBackgroundPassTest, DivisionLeavesChannelsWithoutBackgroundAsTheyWere) {
  std::vector<float> input = gradient(true);
  // Blue is zeroed everywhere, so division would meet a zero background in that channel.
  for (size_t i = 2; i < input.size(); i += 4) input[i] = 0;
  // Smoothing 0 with division; every value must stay finite and blue must stay exactly 0.
  const std::vector<float> output = run(input, 1, 0);
  for (size_t i = 0; i < output.size(); ++i) ASSERT_TRUE(std::isfinite(output[i])) << i;
  for (size_t i = 2; i < output.size(); i += 4) ASSERT_EQ(output[i], 0.0f) << i;
  const auto [low, high] = centralRange(output, 0);
  // Red is still corrected and flat even though blue had nothing to divide by.
  EXPECT_LT(high - low, 2e-5f);
}

TEST_F(GxBackgroundPassTest, DownsampleIsTheMeanOfEachBoxsFinitePixels) {
  // At 100 x 60 the source is smaller than the map, so boxes would be empty without the one-pixel
  // minimum below.
  for (auto [width, height] : {std::pair{500, 300}, std::pair{100, 60}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    std::vector<float> rgba = test::noisyRgba(width, height, 21, 0.3f, 0.1f);
    // One NaN in green at pixel (9, 7); the mean of its box must skip it.
    rgba[(7 * width + 9) * 4 + 1] = std::numeric_limits<float>::quiet_NaN();
    GpuContext& context = test::gpu();
    Image input(context, width, height, kFormat, "graxpert.test.input");
    input.upload(rgba.data());
    Image map(context, 240, 240, kFormat, "graxpert.test.map");
    const auto shader = Shader::create(context, "gxBackgroundDownsample");
    // Fifteen groups per axis cover the 240-pixel side.
    ComputeDispatch(context, *shader)
        .read("u_image", input)
        .write("u_out", map)
        .uniform("srcW", width)
        .uniform("srcH", height)
        .uniform("dstW", 240)
        .uniform("dstH", 240)
        .groups(15, 15)
        .submit();
    const std::vector<float> result = test::readBack(map);
    // Every 7th row and 5th column keeps the CPU check short.
    for (int j = 0; j < 240; j += 7) {
      for (int i = 0; i < 240; i += 5) {
        const int x0 = i * width / 240, y0 = j * height / 240;
        // For width 100 and i = 0, x0 = 0 and 100 / 240 = 0, so the max widens the box to column 0
        // alone.
        const int x1 = std::min(std::max((i + 1) * width / 240, x0 + 1), width);
        const int y1 = std::min(std::max((j + 1) * height / 240, y0 + 1), height);
        for (int c = 0; c < 3; ++c) {
          double sum = 0;
          int count = 0;
          for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
              const float v = rgba[(static_cast<size_t>(y) * width + x) * 4 + c];
              // Only finite values count; a box with none would be expected to give 0.
              if (std::isfinite(v)) sum += v, ++count;
            }
          }
          ASSERT_NEAR(result[(static_cast<size_t>(j) * 240 + i) * 4 + c], count ? sum / count : 0, 1e-5)
              << i << " " << j << " " << c;
        }
        // Downsampled alpha is always 1, whatever the source's.
        ASSERT_EQ(result[(static_cast<size_t>(j) * 240 + i) * 4 + 3], 1.0f);
      }
    }
  }
}

TEST_F(GxBackgroundPassTest, CancelDuringTheModelStopsTheRun) {
  Image input(test::gpu(), kWidth, kHeight, kFormat, "graxpert.test.input");
  const std::vector<float> rgba = gradient(false);
  input.upload(rgba.data());
  GxBackgroundPass pass(test::gpu(), service_);
  std::vector<float> output;
  std::atomic<bool> cancel{false};
  // The model sets the flag and answers with its input, so the model call itself completes and the
  // run must notice cancel afterwards.
  const GxModelCall cancelling = [&](std::vector<float>& in, std::vector<float>& out) {
    cancel = true;
    out = in;
  };
  EXPECT_EQ(test::errorOf([&] { pass.run(input, output, 0, 0.5f, cancelling, cancel); }), "cancelled");
  // A cancelled run leaves the output empty.
  EXPECT_TRUE(output.empty());
}

}  // namespace
}  // namespace kelvo

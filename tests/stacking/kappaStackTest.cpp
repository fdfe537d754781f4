#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "errorOf.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "stacking/kappaStack.h"
#include "stackingTestFrames.h"

namespace kelvo {
namespace {

constexpr int kW = 37, kH = 21;  // not multiples of the work-group size

// Integrates the frames with identity placement, zero backgrounds, scale and weight 1.
std::vector<float> integrate(KappaStack& stack, const std::vector<std::vector<float>>& frames,
                             const mat3& transform = mat3::identity(),
                             KappaStack::Empty empty = KappaStack::Empty::Zero) {
  std::vector<ImageRef> images;
  for (const auto& f : frames) images.push_back(test::uploadFrame(kW, kH, f));
  stack.begin(kW, kH, 3.0f, {0, 0, 0});
  for (auto pass : {&KappaStack::stats, &KappaStack::refine, &KappaStack::clip}) {
    for (const ImageRef& image : images) {
      EXPECT_TRUE((stack.*pass)(image, transform, {0, 0, 0}, 1.0f, 1.0f, nullptr, nullptr, nullptr));
    }
  }
  ImageRef result = stack.finalize(nullptr, empty);
  EXPECT_TRUE(result);
  return result ? test::readBack(*result) : std::vector<float>{};
}

TEST(KappaStackTest, OneFrameComesBack) {
  KappaStack stack(test::gpu());
  const std::vector<float> frame = test::noisyFrame(kW, kH, 0.2f, 0.05f, 1);
  const std::vector<float> result = integrate(stack, {frame});
  ASSERT_EQ(result.size(), frame.size());
  for (size_t i = 0; i < frame.size(); ++i) EXPECT_NEAR(result[i], frame[i], 1e-6f * std::abs(frame[i]));
  EXPECT_EQ(test::errorOf([&] { stack.begin(0, 100, 3, {0, 0, 0}); }), "integrate size must be positive");
  EXPECT_EQ(test::errorOf([&] { stack.begin(100, -1, 3, {0, 0, 0}); }), "integrate size must be positive");
}

TEST(KappaStackTest, OrderDoesNotMatterAndTheRayIsRejected) {
  std::vector<std::vector<float>> frames;
  // Seeds whose samples keep clear of the clipping bound, which summation order could tip.
  for (uint32_t seed = 101; seed <= 108; ++seed) frames.push_back(test::noisyFrame(kW, kH, 0.2f, 0.01f, seed));
  const size_t ray = (5 * kW + 9) * 4;
  for (int c = 0; c < 3; ++c) frames[3][ray + c] = 10.0f;
  KappaStack stack(test::gpu());
  const std::vector<float> forward = integrate(stack, frames);
  std::reverse(frames.begin(), frames.end());
  std::swap(frames[1], frames[6]);
  const std::vector<float> shuffled = integrate(stack, frames);
  ASSERT_EQ(forward.size(), shuffled.size());
  for (size_t i = 0; i < forward.size(); ++i) EXPECT_NEAR(forward[i], shuffled[i], 1e-6f) << i;
  // The ray's pixel is the mean of the other seven.
  for (int c = 0; c < 3; ++c) {
    float mean = 0;
    for (const auto& f : frames) mean += f[ray + c] < 5 ? f[ray + c] / 7 : 0;
    EXPECT_NEAR(forward[ray + c], mean, 1e-5f);
  }
}

// Four frames in camera units (20000 ADU) whose samples differ by a few units: every
// pixel keeps its samples. Sums of raw squares in 32-bit floats lost such a spread
// (it collapsed sigma, so every sample was rejected and the pixel left at 0); on real
// flats of 13000 ADU that hit one pixel in 1500, and dividing the lights by that
// master flat made spikes of 1e8 that wrecked star detection.
TEST(KappaStackTest, CameraUnitFramesKeepTheirSamples) {
  std::vector<std::vector<float>> frames;
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0, 6);
  for (int f = 0; f < 4; ++f) {
    std::vector<float> frame(size_t(kW) * kH * 4, 1);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = i % 4 == 3 ? 1 : 20000 + noise(random);
    frames.push_back(std::move(frame));
  }
  KappaStack stack(test::gpu());
  const std::vector<float> result = integrate(stack, frames);
  ASSERT_EQ(result.size(), frames[0].size());
  int lost = 0;
  for (size_t i = 0; i < result.size(); ++i) {
    if (i % 4 == 3) continue;
    float low = frames[0][i], high = low;
    for (const auto& frame : frames) low = std::min(low, frame[i]), high = std::max(high, frame[i]);
    lost += !(result[i] >= low && result[i] <= high);
  }
  EXPECT_EQ(lost, 0) << "pixels outside their samples' range";
}

// A NaN or infinite sample is missing: the pixel is the mean of the other frames' samples,
// and a pixel with no finite sample at all is the empty value 0, never NaN or infinite;
// a calibration master asks for NaN there, so its hole stays one.
TEST(KappaStackTest, NonFiniteSamplesAreMissing) {
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (float value : bad) {
    std::vector<std::vector<float>> frames;
    for (uint32_t seed = 11; seed <= 15; ++seed) frames.push_back(test::noisyFrame(kW, kH, 0.2f, 0.01f, seed));
    const auto at = [](int x, int y) { return (size_t(y) * kW + x) * 4; };
    for (int y = 4; y < 7; ++y) {
      for (int x = 10; x < 14; ++x) frames[2][at(x, y)] = value;  // red only: the whole sample goes
    }
    for (auto& frame : frames) frame[at(0, 0) + 1] = value;
    KappaStack stack(test::gpu());
    const std::vector<float> result = integrate(stack, frames);
    ASSERT_EQ(result.size(), frames[0].size());
    size_t nonFinite = 0;
    for (float v : result) nonFinite += !std::isfinite(v);
    EXPECT_EQ(nonFinite, 0u) << value;
    for (int c = 0; c < 3; ++c) {
      float others = 0;
      for (size_t f = 0; f < frames.size(); ++f) others += f == 2 ? 0 : frames[f][at(12, 5) + c] / 4;
      EXPECT_NEAR(result[at(12, 5) + c], others, 1e-5f) << value;
      EXPECT_EQ(result[at(0, 0) + c], 0.0f) << value;
    }
    const std::vector<float> master = integrate(stack, frames, mat3::identity(), KappaStack::Empty::NaN);
    ASSERT_EQ(master.size(), result.size());
    for (size_t i = 0; i < master.size(); ++i) {
      if (i / 4 == 0 && i % 4 < 3) {
        EXPECT_TRUE(std::isnan(master[i])) << value;
      } else {
        EXPECT_EQ(master[i], result[i]) << i;
      }
    }
  }
}

// A whole-pixel placement copies the frame's pixels exactly, without resampling.
TEST(KappaStackTest, WholePixelPlacementCopies) {
  const std::vector<float> frame = test::noisyFrame(kW, kH, 0.2f, 0.05f, 5);
  const mat3 shift = test::turnAbout(0, 0, 0, 3, -2);  // output pixel (x, y) reads frame pixel (x + 3, y - 2)
  KappaStack stack(test::gpu());
  const std::vector<float> result = integrate(stack, {frame}, shift);
  ASSERT_EQ(result.size(), frame.size());
  for (int y = 2; y < kH; ++y) {
    for (int x = 0; x + 3 < kW; ++x) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(result[(size_t(y) * kW + x) * 4 + c], frame[(size_t(y - 2) * kW + x + 3) * 4 + c]) << x << ", " << y;
      }
    }
  }
}

// A linear ramp in 1-based positions, placed with a rotation: bilinear sampling of a
// ramp is exact, so any half- or whole-pixel slip of the convention shows.
TEST(KappaStackTest, PlacementUsesOneBasedPositions) {
  auto ramp = [](double x, double y) { return 0.5 + 0.01 * x + 0.02 * y; };
  std::vector<float> frame(size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      float* p = &frame[(size_t(y) * kW + x) * 4];
      p[0] = p[1] = p[2] = float(ramp(x + 1, y + 1));
      p[3] = 1;
    }
  }
  const mat3 t = test::turnAbout(0.7, 19, 11, 0.3, -0.2);  // output position -> frame position
  KappaStack stack(test::gpu());
  const std::vector<float> result = integrate(stack, {frame}, t);
  int checked = 0;
  for (int y = 2; y < kH - 2; ++y) {
    for (int x = 2; x < kW - 2; ++x) {
      const vec2 f = t.map({float(x + 1), float(y + 1)});
      EXPECT_NEAR(result[(size_t(y) * kW + x) * 4], ramp(f.x, f.y), 2e-5) << x << ", " << y;
      ++checked;
    }
  }
  EXPECT_GT(checked, 400);
}

TEST(KappaStackTest, CancelGivesNothing) {
  KappaStack stack(test::gpu());
  ImageRef frame = test::uploadFrame(kW, kH, test::noisyFrame(kW, kH, 0.2f, 0.01f, 3));
  std::atomic<bool> cancel{true};
  stack.begin(kW, kH, 3.0f, {0, 0, 0});
  EXPECT_FALSE(stack.stats(frame, mat3::identity(), {0, 0, 0}, 1, 1, &cancel));
  EXPECT_FALSE(stack.finalize(&cancel));
  // A new begin of the same size reuses the images, one of another size replaces them.
  Image* before = stack.finalize(nullptr).image();
  stack.begin(kW, kH, 3.0f, {0, 0, 0});
  EXPECT_EQ(stack.finalize(nullptr).image(), before);
  stack.releaseScratch();
  EXPECT_TRUE(stack.finalize(nullptr).image() == nullptr);
  stack.begin(kW + 1, kH, 3.0f, {0, 0, 0});
  EXPECT_EQ(stack.finalize(nullptr)->width(), kW + 1);
}

// The integration holds four images of the output size at a time: the clipped sum
// takes over a first-pass image and the result the other.
TEST(KappaStackTest, HoldsFourImagesOfTheOutputSize) {
  constexpr int w = 53, h = 29;  // a size no other test makes, so every image is new
  const ImageRef frame = test::uploadFrame(w, h, test::noisyFrame(w, h, 0.2f, 0.01f, 4));
  const uint64_t image = uint64_t(w) * h * 16;
  ImagePool& pool = test::gpu().images();
  const uint64_t before = pool.bytes();
  pool.resetPeak();
  KappaStack stack(test::gpu());
  stack.begin(w, h, 3.0f, {0, 0, 0});
  for (auto pass : {&KappaStack::stats, &KappaStack::refine, &KappaStack::clip}) {
    EXPECT_TRUE((stack.*pass)(frame, mat3::identity(), {0, 0, 0}, 1, 1, nullptr, nullptr, nullptr));
  }
  ASSERT_TRUE(stack.finalize(nullptr));
  EXPECT_LE(pool.peakBytes(), before + 4 * image);
}

}  // namespace
}  // namespace kelvo

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>
#include <vector>

#include "common/error.h"
#include "compute/rcdDebayer.h"
#include "gpu/gpuBatch.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "stacking/kappaStack.h"
#include "stacking/placedKappaIntegration.h"
#include "stackingTestFrames.h"

namespace kelvo {
namespace {

constexpr int kW = 45, kH = 29;  // not multiples of the work-group size
constexpr int kFrames = 5;

// Frames and how they enter the integration: turned and shifted (so they are
// resampled and part of the output lies outside some of them), with their own
// backgrounds, scales and weights, a ray in one and a NaN sample in another.
struct Fixture {
  std::vector<ImageRef> images;
  std::vector<KappaFrame> frames;
};

Fixture makeFixture(bool mosaic, int width = kW, int height = kH) {
  Fixture f;
  RcdDebayer debayer(test::gpu());
  for (int k = 0; k < kFrames; ++k) {
    std::vector<float> rgba = test::noisyFrame(width, height, 0.3f, 0.02f, 40 + k);
    for (int c = 0; c < 3; ++c) {
      if (k == 1) rgba[(size_t(12) * width + 20) * 4 + c] = 9.0f;
      if (k == 3) rgba[(size_t(7) * width + 30) * 4 + c] = std::numeric_limits<float>::quiet_NaN();
    }
    ImageRef image = test::uploadFrame(width, height, rgba);
    if (mosaic) {
      // The demosaicer's result is reused by its next run: each frame gets a copy.
      ImageRef color = debayer.run(test::gpu(), *image, 0, 0);
      image = test::gpu().images().acquireRef("test.color", width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
      image->copyFrom(*color);
    }
    f.images.push_back(image);
    const mat3 placement = test::turnAbout(0.4 * k, width / 2.0, height / 2.0, 0.37 * k - 1, k % 2 ? 1.0 : -0.5);
    f.frames.push_back({placement, {0.01f * k, 0.02f, 0.015f * k}, 1.0f + 0.05f * k, 1.0f + 0.25f * k});
  }
  return f;
}

std::vector<float> readResult(const ImageRef& result) {
  EXPECT_TRUE(result);
  return result ? test::readBack(*result) : std::vector<float>{};
}

// Three passes over the frames themselves, as integration ran before frames were placed once.
std::vector<float> multiPass(const Fixture& f, int width = kW, int height = kH) {
  KappaStack stack(test::gpu());
  stack.begin(width, height, 3.0f, {0.1f, 0.1f, 0.1f});
  for (auto pass : {&KappaStack::stats, &KappaStack::refine, &KappaStack::clip}) {
    for (size_t k = 0; k < f.frames.size(); ++k) {
      const KappaFrame& frame = f.frames[k];
      EXPECT_TRUE((stack.*pass)(f.images[k], frame.placement, frame.background, frame.scale, frame.weight, nullptr,
                                nullptr, nullptr));
    }
  }
  return readResult(stack.finalize(nullptr));
}

// Each frame is taken from its source once, and the result is the three passes'
// result bit for bit, whether the placed frames stay in memory or go to the scratch
// file; a mono frame is kept as one channel, a demosaiced one as three.
TEST(PlacedKappaIntegrationTest, EachFrameIsLoadedOnceWithTheSameResult) {
  for (const bool mosaic : {false, true}) {
    const Fixture f = makeFixture(mosaic);
    const std::vector<float> expected = multiPass(f);
    const uint64_t frameBytes = uint64_t(kW) * kH * (mosaic ? 3 : 1) * sizeof(float);
    // Nothing in memory, two frames in memory, all in memory.
    for (const uint64_t budget : {uint64_t(0), 2 * frameBytes, uint64_t(1) << 30}) {
      SCOPED_TRACE(testing::Message() << (mosaic ? "mosaic" : "mono") << ", budget " << budget);
      std::vector<int> loads(kFrames, 0);
      const KappaFrameSource source = [&](int k, GpuBatch&) {
        ++loads[size_t(k)];
        return f.images[size_t(k)];
      };
      PlacedKappaIntegration integration(test::gpu(), budget);
      integration.begin(f.frames, kW, kH, 3.0f, {0.1f, 0.1f, 0.1f});
      for (int pass = 0; pass < 3; ++pass) {
        for (int k = 0; k < kFrames; ++k) ASSERT_TRUE(integration.step(pass, k, source, nullptr));
      }
      EXPECT_EQ(loads, std::vector<int>(kFrames, 1));
      const uint64_t held = std::min<uint64_t>(budget / frameBytes, kFrames) * frameBytes;
      EXPECT_EQ(integration.placed().memoryBytes(), held);
      EXPECT_EQ(integration.placed().fileBytes(), kFrames * frameBytes - held);
      const std::vector<float> result = readResult(integration.finalize(nullptr));
      ASSERT_EQ(result.size(), expected.size());
      EXPECT_EQ(std::memcmp(result.data(), expected.data(), result.size() * sizeof(float)), 0);
      integration.release();
      EXPECT_EQ(integration.placed().memoryBytes() + integration.placed().fileBytes(), 0u);
    }
  }
}

// Without a temporary folder to spill into, the frames that fit stay in memory and the
// rest are loaded again in each pass; the result does not change.
TEST(PlacedKappaIntegrationTest, FramesWithoutRoomAreLoadedAgain) {
  const Fixture f = makeFixture(true);
  const std::vector<float> expected = multiPass(f);
  const uint64_t frameBytes = uint64_t(kW) * kH * 3 * sizeof(float);
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/nonexistent/kelvo-no-temp", 1);
  std::vector<int> loads(kFrames, 0);
  const KappaFrameSource source = [&](int k, GpuBatch&) {
    ++loads[size_t(k)];
    return f.images[size_t(k)];
  };
  PlacedKappaIntegration integration(test::gpu(), 2 * frameBytes);
  integration.begin(f.frames, kW, kH, 3.0f, {0.1f, 0.1f, 0.1f});
  for (int pass = 0; pass < 3; ++pass) {
    for (int k = 0; k < kFrames; ++k) ASSERT_TRUE(integration.step(pass, k, source, nullptr));
  }
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_EQ(loads, (std::vector<int>{1, 1, 3, 3, 3}));
  EXPECT_EQ(integration.placed().memoryBytes(), 2 * frameBytes);
  EXPECT_EQ(integration.placed().fileBytes(), 0u);
  const std::vector<float> result = readResult(integration.finalize(nullptr));
  ASSERT_EQ(result.size(), expected.size());
  EXPECT_EQ(std::memcmp(result.data(), expected.data(), result.size() * sizeof(float)), 0);
}

// A placed frame longer than the device lets one binding see (a large camera's) is
// written and read back band by band, with the same result bit for bit.
TEST(PlacedKappaIntegrationTest, PlacedFramesPastTheStorageRangeGiveTheSameResult) {
  constexpr int kTall = 100;  // 7 rows of work groups
  for (const bool mosaic : {false, true}) {
    SCOPED_TRACE(mosaic ? "mosaic" : "mono");
    const Fixture f = makeFixture(mosaic, kW, kTall);
    const std::vector<float> expected = multiPass(f, kW, kTall);
    // Two rows of work groups of three colours fit; a placed frame does not.
    test::LoweredStorageRange lowered(test::gpu(), 2 * 16 * kW * 3 * sizeof(float) + 1);
    const KappaFrameSource source = [&](int k, GpuBatch&) { return f.images[size_t(k)]; };
    PlacedKappaIntegration integration(test::gpu(), uint64_t(1) << 30);
    integration.begin(f.frames, kW, kTall, 3.0f, {0.1f, 0.1f, 0.1f});
    for (int pass = 0; pass < 3; ++pass) {
      for (int k = 0; k < kFrames; ++k) ASSERT_TRUE(integration.step(pass, k, source, nullptr));
    }
    EXPECT_EQ(integration.placed().memoryBytes(), uint64_t(kFrames) * kW * kTall * (mosaic ? 3 : 1) * sizeof(float));
    const std::vector<float> result = readResult(integration.finalize(nullptr));
    ASSERT_EQ(result.size(), expected.size());
    EXPECT_EQ(std::memcmp(result.data(), expected.data(), result.size() * sizeof(float)), 0);
  }
}

TEST(PlacedKappaIntegrationTest, CancelAndMisuse) {
  const Fixture f = makeFixture(false);
  int loads = 0;
  const KappaFrameSource source = [&](int k, GpuBatch&) {
    ++loads;
    return f.images[size_t(k)];
  };
  PlacedKappaIntegration integration(test::gpu(), 0);
  integration.begin(f.frames, kW, kH, 3.0f, {0, 0, 0});
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(integration.step(0, 0, source, &cancel));
  EXPECT_FALSE(integration.placed().kept(0));
  // A later pass of a frame whose first pass did not run has nothing to read.
  EXPECT_THROW(integration.step(1, 0, source, nullptr), error_t);
  EXPECT_THROW(integration.step(0, kFrames, source, nullptr), error_t);
  const KappaFrameSource empty = [](int, GpuBatch&) { return ImageRef(); };
  EXPECT_THROW(integration.step(0, 1, empty, nullptr), error_t);
}

}  // namespace
}  // namespace kelvo

// The fences that leave out values far beyond all the others, from the histogram of
// the values' order keys, on the host; and the GPU histogram's robust ranges, which
// take the extremes inside them (from a sample of the pixels) and equal the plain
// ranges on images without such values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "analyzerTestSupport.h"
#include "analyzers/gpuHistogram.h"
#include "analyzers/valueFences.h"
#include "gpuTestContext.h"

namespace kelvo {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A sky of Gaussian noise around `level` with Gaussian stars of peaks up to `peak`
// above it, `count` values (a 100-pixel-wide frame).
std::vector<float> starSky(size_t count, float level, float noise, float peak, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> gauss(level, noise);
  std::vector<float> values(count);
  for (float& v : values) v = gauss(random);
  std::uniform_real_distribution<float> uniform(0, 1);
  const int width = 100;
  for (size_t star = 0; star < count / 800; ++star) {
    const int cx = int(uniform(random) * width), cy = int(uniform(random) * (count / width));
    const float top = peak * std::pow(uniform(random), 3.0f);
    for (int dy = -5; dy <= 5; ++dy) {
      for (int dx = -5; dx <= 5; ++dx) {
        const long long i = (long long)(cy + dy) * width + cx + dx;
        if (cx + dx < 0 || cx + dx >= width || i < 0 || i >= (long long)count) continue;
        values[size_t(i)] += top * std::exp(-float(dx * dx + dy * dy) / 3.0f);
      }
    }
  }
  return values;
}

std::vector<float> plus(std::vector<float> values, std::vector<float> more) {
  values.insert(values.end(), more.begin(), more.end());
  return values;
}

// The key histogram of every finite value, as the sample pass counts it.
std::vector<uint32_t> keyCounts(const std::vector<float>& values) {
  std::vector<uint32_t> counts(ValueFences::kBins, 0);
  for (const float v : values)
    if (std::isfinite(v)) ++counts[orderKey(v) >> 20];
  return counts;
}

TEST(ValueFences, LeaveOutOnlyValuesFarBeyondAllTheOthers) {
  const size_t n = 100 * 400;
  const std::vector<float> unitSky = starSky(n, 0.05f, 0.002f, 1, 1);
  const std::vector<float> aduSky = starSky(n, 1000, 20, 64535, 2);
  const struct {
    const char* what;
    std::vector<float> body;   // every one inside the fences
    std::vector<float> beyond; // every one outside
  } cases[] = {
      {"sky in [0, 1]", unitSky, {}},
      {"a spike of 1e8 in it", unitSky, {1e8f}},
      {"five of -1e8 in it", unitSky, {-1e8f, -1e8f, -1e8f, -1e8f, -1e8f}},
      {"spikes on both sides", unitSky, {-3e7f, 2e9f, kInf}},
      {"sky in ADU with saturated stars", aduSky, {}},
      {"four of 1e12 in it", aduSky, {1e12f, 1e12f, 1e12f, 1e12f}},
      {"flux-calibrated sky", starSky(n, 1e-18f, 5e-20f, 1e-15f, 3), {}},
      {"a spike of 1e8 in it", starSky(n, 1e-18f, 5e-20f, 1e-15f, 3), {1e8f}},
      {"sky at zero with negative noise and a star of 60000", starSky(n, 0, 5, 60000, 4), {}},
      // A frame of zeros has no scale to judge its stars by: they all stay.
      {"zeros with a few stars", plus(std::vector<float>(n, 0.0f), {1e-3f, 5.0f, 3e4f}), {}},
      {"a single value and NaN", std::vector<float>(n, 0.25f), {kNaN}},
  };
  for (const auto& c : cases) {
    const std::vector<float> values = plus(c.body, c.beyond);
    float min = kInf, max = -kInf;
    for (const float v : values) {
      if (!std::isfinite(v)) continue;
      min = std::min(min, v);
      max = std::max(max, v);
    }
    const ValueFences fences = ValueFences::of(keyCounts(values).data(), min, max);
    const auto [lowest, highest] = std::minmax_element(c.body.begin(), c.body.end());
    EXPECT_LE(fences.lowest, *lowest) << c.what;
    EXPECT_GE(fences.highest, *highest) << c.what;
    for (const float v : c.beyond) {
      if (std::isfinite(v)) {
        EXPECT_TRUE(v < fences.lowest || v > fences.highest) << c.what << " " << v;
      }
    }
    EXPECT_EQ(fences.leavesOut(min, max), !c.beyond.empty() && std::isfinite(c.beyond[0])) << c.what;
  }
}

// The robust ranges equal the plain ones on an image without far values and are the
// extremes of the rest on one with them, spikes on or off the pixels the sample
// takes (an image of 2^20 pixels or more is sampled every second pixel of every
// second row); the counts then cover only that range.
TEST(GpuHistogram, RobustRangesLeaveOutOnlyFarValues) {
  GpuContext& gpu = test::gpu();
  GpuHistogram histogram(gpu);
  const int width = 1100, height = 1000;
  const std::vector<float> sky = starSky(size_t(width) * height, 0.05f, 0.002f, 1, 5);
  const struct {
    const char* what;
    std::vector<std::pair<size_t, float>> spikes;
  } cases[] = {
      {"no spikes", {}},
      {"a spike on a sampled pixel", {{size_t(2 * width + 2), 1e8f}}},
      {"a spike off the samples", {{size_t(3 * width + 5), 1e8f}}},
      {"spikes both ways off the samples", {{size_t(101 * width + 7), -1e8f}, {size_t(5 * width + 9), 3e12f}}},
  };
  for (const auto& c : cases) {
    // The same image without the spikes: another pixel's value in their place.
    test::Plane plane{width, height, sky};
    plane.values[7] = kNaN;
    test::Plane clean = plane;
    for (const auto& [at, value] : c.spikes) {
      plane.values[at] = value;
      clean.values[at] = sky[0];
    }
    const auto image = test::planeImage(gpu, plane);
    ASSERT_TRUE(histogram.findRange(*test::planeImage(gpu, clean))) << c.what;
    const float min = histogram.min(), max = histogram.max();
    ASSERT_TRUE(histogram.findRobustRange(*image)) << c.what;
    EXPECT_EQ(histogram.min(), min) << c.what;
    EXPECT_EQ(histogram.max(), max) << c.what;

    ASSERT_TRUE(histogram.findLumaRange(*test::rgbaImage(gpu, width, height, test::greyRgba(clean.values))));
    const float lumaMin = histogram.min(), lumaMax = histogram.max();
    ASSERT_TRUE(histogram.findRobustLumaRange(*test::rgbaImage(gpu, width, height, test::greyRgba(plane.values))));
    EXPECT_EQ(histogram.min(), lumaMin) << c.what;
    EXPECT_EQ(histogram.max(), lumaMax) << c.what;

    histogram.processRobust(*image);
    uint64_t counted = 0;
    for (const uint32_t count : histogram.histogram().bins) counted += count;
    EXPECT_EQ(counted, sky.size() - 1 - c.spikes.size()) << c.what;  // no NaN, no spike
  }
}

}  // namespace
}  // namespace kelvo

// The fences that leave out values far beyond all the others, from the histogram of
// the values' order keys, on the host, and the map into [0, 1] the values inside them
// take by the frame's value scale; and the GPU histogram's robust ranges, which take
// the extremes inside them (fences from a sample of the pixels, checked on all of
// them) and equal the plain ranges on images without such values.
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
#include "analyzers/unitRange.h"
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

// The pixels of a star of FWHM 1.5 pixels and peak 60000 centred on a pixel, over a
// sky of 1000: 61000, four of 19300, four of 6600, then down to the sky.
std::vector<float> undersampledStar() {
  std::vector<float> values;
  const float sigma = 1.5f / 2.3548f;
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx)
      values.push_back(1000 + 60000 * std::exp(-float(dx * dx + dy * dy) / (2 * sigma * sigma)));
  return values;
}

// `count` stars of peaks up to `peak` over a sky of `level`, each its 11 x 11 pixels.
std::vector<float> stars(int count, float level, float peak) {
  std::vector<float> values;
  for (int k = 1; k <= count; ++k)
    for (int dy = -5; dy <= 5; ++dy)
      for (int dx = -5; dx <= 5; ++dx)
        values.push_back(level + peak * float(k) / float(count) * std::exp(-float(dx * dx + dy * dy) / 3.0f));
  return values;
}

std::vector<float> plus(std::vector<float> values, std::vector<float> more) {
  values.insert(values.end(), more.begin(), more.end());
  return values;
}

std::vector<float> repeated(size_t count, float value) { return std::vector<float>(count, value); }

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
      // A division by a flat with dead pixels.
      {"five of 50 in it", unitSky, {50, 50, 50, 50, 50}},
      {"five of 900 and one of -30 in it", unitSky, {900, 900, 900, 900, 900, -30}},
      // Hot pixels, or a corner divided by a flat near zero: a few percent.
      {"one in twenty at 20 in it", unitSky, repeated(n / 20, 20)},
      {"one in fifty at 50 and one in fifty at -40 in it", unitSky, plus(repeated(n / 50, 50), repeated(n / 50, -40))},
      // A fifth of the frame is no minority: part of the picture.
      {"a fifth at 50 in it", plus(unitSky, repeated(n / 5, 50)), {}},
      {"sky in ADU with saturated stars", aduSky, {}},
      {"four of 1e12 in it", aduSky, {1e12f, 1e12f, 1e12f, 1e12f}},
      {"five of 1e7 in it", aduSky, {1e7f, 1e7f, 1e7f, 1e7f, 1e7f}},
      {"five of -1e6 in it", aduSky, {-1e6f, -1e6f, -1e6f, -1e6f, -1e6f}},
      {"one in twenty of 1e6 in it", aduSky, repeated(n / 20, 1e6f)},
      // Its slope falls by about three from one pixel to the next: no gap.
      {"one bright undersampled star above a faint field", plus(starSky(n, 1000, 20, 900, 5), undersampledStar()),
       {}},
      // Isolated pixels far above every star, as dead ones are.
      {"three hot pixels of 65535 above stars of 3000", starSky(n, 1000, 20, 2000, 6), {65535, 65535, 65535}},
      {"flux-calibrated sky", starSky(n, 1e-18f, 5e-20f, 1e-15f, 3), {}},
      {"a spike of 1e8 in it", starSky(n, 1e-18f, 5e-20f, 1e-15f, 3), {1e8f}},
      {"sky at zero with negative noise and a star of 60000", starSky(n, 0, 5, 60000, 4), {}},
      // A frame of zeros has no scale to judge its stars by: they all stay.
      {"zeros with a few stars", plus(std::vector<float>(n, 0.0f), {1e-3f, 5.0f, 3e4f}), {}},
      // Zeros but for a twentieth: the span around them is the body.
      {"a spike of 1e8 in zeros but for a twentieth of sky", plus(repeated(n, 0), repeated(n / 20, 0.05f)), {1e8f}},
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
      {"five of 50, on and off the samples",
       {{size_t(2 * width + 2), 50}, {size_t(3 * width + 5), 50}, {size_t(400 * width + 401), 50},
        {size_t(777 * width + 8), 50}, {size_t(999 * width + 1000), 50}}},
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
    // Of no known scale, the frame is judged on the unit scale, as it is without them.
    const UnitRange unit = histogram.findUnitRange(*image, ValueScale::Unknown);
    EXPECT_EQ(unit.low, 0) << c.what;
    EXPECT_EQ(unit.scale, 1) << c.what;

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

// A spike in one channel of a color frame moves its luminance far less (blue 50 in a
// frame in [0, 1] only to about 4): the luminance's range still leaves the pixel out.
TEST(GpuHistogram, ASpikeInOneChannelIsLeftOutOfTheLuminancesRange) {
  GpuContext& gpu = test::gpu();
  GpuHistogram histogram(gpu);
  const int width = 1100, height = 1000;
  const std::vector<float> unitSky = starSky(size_t(width) * height, 0.05f, 0.002f, 1, 8);
  const std::vector<float> aduSky = starSky(size_t(width) * height, 1000, 20, 34000, 9);
  const struct {
    const char* what;
    const std::vector<float>& sky;
    int channel;
    float value;
    size_t at;
  } cases[] = {
      {"blue 50 in [0, 1], sampled", unitSky, 2, 50, size_t(2 * width + 2)},
      {"blue 50 in [0, 1], not sampled", unitSky, 2, 50, size_t(3 * width + 5)},
      {"red -1e6 in ADU", aduSky, 0, -1e6f, size_t(3 * width + 5)},
      {"blue -1e6 in ADU", aduSky, 2, -1e6f, size_t(700 * width + 9)},
      {"green 1e7 in ADU", aduSky, 1, 1e7f, size_t(2 * width + 2)},
  };
  for (const auto& c : cases) {
    std::vector<float> rgba = test::greyRgba(c.sky);
    ASSERT_TRUE(histogram.findLumaRange(*test::rgbaImage(gpu, width, height, rgba))) << c.what;
    const float min = histogram.min(), max = histogram.max();
    rgba[c.at * 4 + size_t(c.channel)] = c.value;
    const auto image = test::rgbaImage(gpu, width, height, rgba);
    ASSERT_TRUE(histogram.findRobustLumaRange(*image)) << c.what;
    EXPECT_EQ(histogram.min(), min) << c.what;
    EXPECT_EQ(histogram.max(), max) << c.what;
  }
}

// The sample takes every second pixel of every second row of an image this large: a
// star drawn on odd rows only is missing from it, its peak alone counted in as the
// maximum, far above the sample's sky. All the pixels show its slope: it stays.
TEST(GpuHistogram, AStarTheSampleMissesIsNoSpike) {
  GpuContext& gpu = test::gpu();
  GpuHistogram histogram(gpu);
  const int width = 1100, height = 1000;
  test::Plane plane{width, height, starSky(size_t(width) * height, 1000, 20, 900, 7)};
  const float slope[] = {3000, 8000, 25000, 60000, 25000, 8000, 3000};
  for (int i = 0; i < 7; ++i) plane.values[size_t(501) * width + 300 + i] = slope[i];
  const auto image = test::planeImage(gpu, plane);
  ASSERT_TRUE(histogram.findRobustRange(*image));
  EXPECT_EQ(histogram.max(), 60000);
  const UnitRange unit = histogram.findUnitRange(*image, ValueScale::Camera);
  EXPECT_NEAR(unit.toUnit(60000), 1, 1e-6);
}

// The map follows the value scale the frame carries, whatever a minority of its
// pixels holds, gray or the luminance of color, on the columns the sample takes or
// between them (an image this large is sampled every second pixel of every second
// row): a frame in 0-1 keeps its values however many of them a flat, a dark or hot
// pixels put outside [0, 1]; one in camera units is mapped by the range of the values
// inside the fences, however near [0, 1] they lie.
TEST(GpuHistogram, TheMapFollowsTheScaleTheFrameCarries) {
  GpuContext& gpu = test::gpu();
  GpuHistogram histogram(gpu);
  const int width = 1100, height = 1000;
  const size_t pixels = size_t(width) * height;
  const std::vector<float> sky = starSky(pixels, 0.05f, 0.002f, 1, 10);
  const auto column = [&](int x, const std::function<float(int y)>& value) {
    std::vector<float> values = sky;
    for (int y = 0; y < height; ++y) values[size_t(y) * width + size_t(x)] = value(y);
    return values;
  };
  const auto scattered = [&](const std::vector<float>& from, size_t count, const std::function<float(size_t)>& value) {
    std::vector<float> values = from;
    for (size_t i = 0; i < count; ++i) values[(i * 7919 + 13) % values.size()] = value(i);
    return values;
  };
  const auto at = [](float v) { return [v](auto) { return v; }; };
  // Rising along the column or over the pixels from `low` to `high` geometrically.
  const auto rising = [](float low, float high, size_t steps) {
    return [=](auto i) { return low * std::pow(high / low, float(i) / float(steps - 1)); };
  };
  const std::vector<float> faintBytes = starSky(pixels, 0.5f, 0.3f, 14, 11);
  const std::vector<float> biasedDark = scattered(starSky(pixels, 0.3f, 0.4f, 0, 12), 200, rising(20, 3000, 200));
  const struct {
    const char* what;
    std::vector<float> values;
    ValueScale scale;
    bool identity;  // otherwise the range inside the fences maps to [0, 1]
  } cases[] = {
      {"a column of 4 the sample takes", column(500, at(4)), ValueScale::Unit, true},
      {"a column of 4 between the samples", column(501, at(4)), ValueScale::Unit, true},
      {"a column of -3 the sample takes", column(700, at(-3)), ValueScale::Unit, true},
      {"3000 pixels of 3.5", scattered(sky, 3000, at(3.5f)), ValueScale::Unit, true},
      {"one in thirty of 3", scattered(sky, pixels / 30, at(3)), ValueScale::Unit, true},
      {"a column divided by a dead flat column, 1.8 to 390", column(501, rising(1.8f, 390, height)),
       ValueScale::Unit, true},
      {"500 hot pixels from 1 to 40", scattered(sky, 500, rising(1, 40, 500)), ValueScale::Unit, true},
      {"one in thirty at -3", scattered(sky, pixels / 30, at(-3)), ValueScale::Unit, true},
      {"one in sixty at 3", scattered(sky, pixels / 60, at(3)), ValueScale::Unit, true},
      {"zeros but for 300 sources of 40", [&] {
         std::vector<float> values(sky.size(), 0.0f);
         for (size_t i = 0; i < 300; ++i) values[i * 3571] = 40;
         return values;
       }(), ValueScale::Camera, false},
      {"a faint 0-255 frame, stars below 16", faintBytes, ValueScale::Camera, false},
      {"a bias-subtracted dark of 0.3 ADU with hot pixels", biasedDark, ValueScale::Camera, false},
  };
  for (const auto& c : cases) {
    for (const bool color : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (color ? ", color" : ", gray"));
      const auto image = color ? test::rgbaImage(gpu, width, height, test::greyRgba(c.values))
                               : test::planeImage(gpu, {width, height, c.values});
      const UnitRange map = histogram.findUnitRange(*image, c.scale);
      if (c.identity) {
        EXPECT_EQ(map.low, 0);
        EXPECT_EQ(map.scale, 1);
      } else {
        ASSERT_TRUE(color ? histogram.findRobustLumaRange(*image) : histogram.findRobustRange(*image));
        EXPECT_NEAR(map.toUnit(histogram.min()), 0, 1e-5);
        EXPECT_NEAR(map.toUnit(histogram.max()), 1, 1e-5);
      }
    }
  }
}

// The map a frame's values take follows the scale it carries, not a minority of its
// values, however near or far they lie (a dead column, a few hundred pixels of 3 or 4
// left by a flat, a few percent far beyond, a fifth of the frame): a frame in 0-1
// keeps them, unless all those inside the fences lie far below the unit (flux-
// calibrated); one in camera units maps the values inside the fences to [0, 1],
// however near [0, 1] they lie (sparse stars of a 0-255 frame, a dark of a few ADU).
TEST(ValueFences, TheScaleNotAMinorityOfValuesDecidesTheMap) {
  const size_t n = 100 * 400;
  const std::vector<float> unitSky = starSky(n, 0.05f, 0.002f, 1, 1);
  const std::vector<float> aduSky = starSky(n, 1000, 20, 64535, 2);
  constexpr ValueScale unit = ValueScale::Unit, camera = ValueScale::Camera;
  const struct {
    const char* what;
    std::vector<float> values;
    ValueScale scale;
    bool identity;
  } cases[] = {
      {"sky in [0, 1]", unitSky, unit, true},
      {"five of 3 in it", plus(unitSky, repeated(5, 3)), unit, true},
      {"five of 50 in it", plus(unitSky, repeated(5, 50)), unit, true},
      {"ten of -5 in it", plus(unitSky, repeated(10, -5)), unit, true},
      {"a hundred of 3 in it", plus(unitSky, repeated(100, 3)), unit, true},
      {"a column of 400 values of 4 in it", plus(unitSky, repeated(400, 4)), unit, true},
      {"one in fifty at 50", plus(unitSky, repeated(n / 50, 50)), unit, true},
      {"one in twenty at 20", plus(unitSky, repeated(n / 20, 20)), unit, true},
      {"one in fifty at 3", plus(unitSky, repeated(n / 50, 3)), unit, true},
      {"one in thirty at -3", plus(unitSky, repeated(n / 30, -3)), unit, true},
      {"a fifth at 50", plus(unitSky, repeated(n / 5, 50)), unit, true},
      {"five of 3 among 35 values", plus(std::vector<float>(unitSky.begin(), unitSky.begin() + 30), repeated(5, 3)),
       unit, true},
      {"zeros with three sources of 40", plus(repeated(n, 0), repeated(3, 40)), unit, true},
      {"flux-calibrated sky", starSky(n, 1e-18f, 5e-20f, 1e-15f, 3), unit, false},
      {"sky in ADU", aduSky, camera, false},
      {"sparse stars of 0-255 on a black sky", plus(starSky(n, 0.5f, 0.3f, 0, 4), stars(10, 0.5f, 255)), camera,
       false},
      {"faint stars of 0-255, all below 16", plus(starSky(n, 0.5f, 0.3f, 0, 4), stars(10, 0.5f, 15)), camera, false},
      {"a dark of 0.3 ADU", starSky(n, 0.3f, 0.4f, 0, 5), camera, false},
      {"five of 1e7 in ADU", plus(aduSky, repeated(5, 1e7f)), camera, false},
      {"one in twenty of 1e6 in it", plus(aduSky, repeated(n / 20, 1e6f)), camera, false},
  };
  for (const auto& c : cases) {
    float min = kInf, max = -kInf;
    for (const float v : c.values) {
      min = std::min(min, v);
      max = std::max(max, v);
    }
    const ValueFences fences = ValueFences::of(keyCounts(c.values).data(), min, max);
    float keptMin = kInf, keptMax = -kInf;
    for (const float v : c.values) {
      if (v < fences.lowest || v > fences.highest) continue;
      keptMin = std::min(keptMin, v);
      keptMax = std::max(keptMax, v);
    }
    const UnitRange range = UnitRange::of(c.scale, keptMin, keptMax);
    if (c.identity) {
      EXPECT_EQ(range.low, 0) << c.what;
      EXPECT_EQ(range.scale, 1) << c.what;
    } else {
      EXPECT_EQ(range.toUnit(keptMin), 0) << c.what;
      EXPECT_NEAR(range.toUnit(keptMax), 1, 1e-6) << c.what;
      // Only values far beyond the rest are left out.
      EXPECT_LE(keptMax, c.scale == unit ? 1e-15f : 65535.0f) << c.what;
    }
  }
}

}  // namespace
}  // namespace kelvo

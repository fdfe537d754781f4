// Histogram percentiles on the host, and the GPU histogram against a plain CPU count
// of the same values, the quartile chain against sorted values, and percentiles of a
// real Hubble frame against numpy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "analyzerTestSupport.h"
#include "analyzers/gpuHistogram.h"
#include "analyzers/histogram.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuBatch.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "gpuTestContext.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

Histogram withBins(std::vector<std::pair<uint32_t, uint32_t>> counts) {
  Histogram h;
  h.min = 0;
  h.max = 1;
  h.bins.assign(Histogram::kBins, 0);
  for (const auto& [bin, count] : counts) h.bins[bin] = count;
  return h;
}

TEST(Histogram, PercentileWalksTheBins) {
  const struct {
    const char* what;
    Histogram histogram;
    float p;
    float expected;
  } cases[] = {
      {"no bins", Histogram{}, 0.5f, 0.0f},
      {"no counts", withBins({}), 0.5f, 0.0f},
      {"p at 0", withBins({{7, 3}}), 0.0f, 0.0f},
      {"p below 0", withBins({{7, 3}}), -1.0f, 0.0f},
      {"p at 1", withBins({{7, 3}}), 1.0f, 1.0f},
      {"ten values in bin 0", withBins({{0, 10}}), 0.5f, 0.5f / 1023},
      // Rank floor(0.5 x 4) = 2 is the first value of bin 9; empty bins are skipped.
      {"second of two bins", withBins({{3, 2}, {9, 2}}), 0.5f, 9.0f / 1023},
      {"inside a bin", withBins({{3, 2}, {9, 2}}), 0.75f, 9.5f / 1023},
      // Rank floor(0.999 x 4) = 3: the last value.
      // The last bin holds only the range's top value: nothing lies beyond it.
      {"last value", withBins({{3, 2}, {1023, 2}}), 0.999f, 1.0f},
      {"inside the last bin", withBins({{1023, 10}}), 0.5f, 1.0f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(c.histogram.percentile(c.p), c.expected) << c.what;
  }
}

// A small image with finite values, NaNs and infinities, and its CPU counterparts.
struct Sample {
  test::Plane plane;
  std::vector<float> finite;  // sorted
};

Sample makeSample(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(10.0f, 3.0f);
  Sample s;
  s.plane = {width, height, {}};
  for (int i = 0; i < width * height; ++i) {
    float v = noise(random);
    if (i % 97 == 5) v = kNaN;
    if (i % 131 == 7) v = (i % 2) ? kInf : -kInf;
    s.plane.values.push_back(v);
    if (std::isfinite(v)) s.finite.push_back(v);
  }
  std::sort(s.finite.begin(), s.finite.end());
  return s;
}

// The count the shaders make, with the same float arithmetic.
std::vector<uint32_t> cpuBins(const std::vector<float>& values, float min, float max) {
  std::vector<uint32_t> bins(Histogram::kBins, 0);
  const double span = static_cast<double>(max) - min;
  const float inv = span > 1e-20 ? static_cast<float>(1.0 / span) : 0.0f;
  for (const float v : values) {
    if (!std::isfinite(v)) continue;
    if (inv == 0) {
      if (v == min) ++bins[0];
      continue;
    }
    const float t = (v - min) * inv;
    if (t < 0 || t > 1.0000005f) continue;
    bins[std::min(static_cast<int>(t * 1023.0f), 1023)]++;
  }
  return bins;
}

TEST(GpuHistogram, RangeAndCountsMatchTheCpu) {
  GpuContext& gpu = test::gpu();
  GpuHistogram histogram(gpu);
  // 600 x 700 pixels need more minimum-maximum groups than the 1024 allowed, so the
  // groups stride; the extremes sit in the last pixels.
  for (const auto& [width, height] : {std::pair{37, 23}, std::pair{16, 16}, std::pair{600, 700}}) {
    Sample s = makeSample(width, height, 11u + width);
    s.plane.values[s.plane.values.size() - 1] = -100.0f;
    s.plane.values[s.plane.values.size() - 2] = 250.0f;
    const auto image = test::planeImage(gpu, s.plane);
    histogram.process(*image);
    EXPECT_EQ(histogram.min(), -100.0f) << width;
    EXPECT_EQ(histogram.max(), 250.0f) << width;
    EXPECT_EQ(histogram.histogram().bins, cpuBins(s.plane.values, -100.0f, 250.0f)) << width;

    // The range alone: the same extremes, nothing counted.
    EXPECT_TRUE(histogram.findRange(*image));
    EXPECT_EQ(histogram.min(), -100.0f) << width;
    EXPECT_EQ(histogram.max(), 250.0f) << width;
    EXPECT_TRUE(histogram.histogram().bins.empty()) << width;

    // A given range counts only the values inside it.
    histogram.process(*image, 8.0f, 12.0f);
    EXPECT_EQ(histogram.min(), 8.0f);
    EXPECT_EQ(histogram.max(), 12.0f);
    EXPECT_EQ(histogram.histogram().bins, cpuBins(s.plane.values, 8.0f, 12.0f)) << width;
  }
}

// The luminance's range in one pass equals the range of the "luma" pass's image, the
// extremes bit for bit: each channel its own values (NaN and infinities among them,
// so that a pixel's luminance is not finite), the extremes in the last pixels, and
// a frame large enough that the groups stride.
TEST(GpuHistogram, LumaRangeMatchesTheLumaImagesRange) {
  GpuContext& gpu = test::gpu();
  GpuHistogram histogram(gpu);
  const auto luma = Shader::create(gpu, "luma");
  for (const auto& [width, height] : {std::pair{37, 23}, std::pair{600, 700}}) {
    std::vector<float> rgba;
    for (uint32_t c = 0; c < 4; ++c) {
      const Sample s = makeSample(width, height, 40u + c);
      rgba.resize(s.plane.values.size() * 4);
      for (size_t i = 0; i < s.plane.values.size(); ++i) rgba[i * 4 + c] = s.plane.values[i];
    }
    const size_t last = rgba.size() - 4;
    rgba[last] = rgba[last + 1] = rgba[last + 2] = -100.0f;
    rgba[last - 4] = rgba[last - 3] = rgba[last - 2] = 250.0f;
    const auto color = test::rgbaImage(gpu, width, height, rgba);
    Image lumaImage(gpu, width, height, VK_FORMAT_R32_SFLOAT, "luma range test");
    ComputeDispatch(gpu, *luma).read("u_image", *color).write("u_luma", lumaImage).over(lumaImage).submit();

    ASSERT_TRUE(histogram.findRange(lumaImage)) << width;
    const float min = histogram.min(), max = histogram.max();
    EXPECT_FLOAT_EQ(min, -100.0f) << width;
    ASSERT_TRUE(histogram.findLumaRange(*color)) << width;
    EXPECT_EQ(histogram.min(), min) << width;
    EXPECT_EQ(histogram.max(), max) << width;
    EXPECT_TRUE(histogram.histogram().bins.empty()) << width;
  }
}

TEST(GpuHistogram, EqualValuesAndEmptyRanges) {
  GpuContext& gpu = test::gpu();
  GpuHistogram histogram(gpu);
  test::Plane flat{9, 7, std::vector<float>(63, 0.375f)};
  flat.values[10] = kNaN;
  const auto image = test::planeImage(gpu, flat);
  histogram.process(*image);
  EXPECT_EQ(histogram.min(), 0.375f);
  EXPECT_EQ(histogram.max(), 0.375f);
  ASSERT_EQ(histogram.histogram().bins.size(), Histogram::kBins);
  EXPECT_EQ(histogram.histogram().bins[0], 62u);
  for (const float p : {0.0f, 0.3f, 0.5f, 1.0f}) EXPECT_EQ(histogram.percentileAbs(p), 0.375f);

  for (const auto& [lo, hi] : {std::pair{1.0f, 1.0f}, std::pair{2.0f, 1.0f}}) {
    histogram.process(*image, lo, hi);
    EXPECT_TRUE(histogram.histogram().bins.empty());
    EXPECT_EQ(histogram.min(), lo);
    EXPECT_EQ(histogram.max(), hi);
    EXPECT_EQ(histogram.histogram().percentile(0.5f), 0.0f);
  }

  // Nothing finite: no range and no counts.
  const auto empty = test::planeImage(gpu, {4, 4, std::vector<float>(16, kNaN)});
  EXPECT_FALSE(histogram.findRange(*empty));
  histogram.process(*empty);
  EXPECT_EQ(histogram.min(), 0.0f);
  EXPECT_EQ(histogram.max(), 0.0f);
  EXPECT_TRUE(histogram.histogram().bins.empty());
}

TEST(GpuHistogram, RefinedPercentileNarrowsAndRestores) {
  GpuContext& gpu = test::gpu();
  GpuHistogram histogram(gpu);
  const Sample s = makeSample(300, 200, 5);
  const auto image = test::planeImage(gpu, s.plane);
  histogram.process(*image);
  const Histogram before = histogram.histogram();
  const float bin = (histogram.max() - histogram.min()) / 1023;

  EXPECT_EQ(histogram.percentileAbsRefined(*image, 0.5f, 0), histogram.percentileAbs(0.5f));
  for (const float p : {0.1f, 0.5f, 0.9f}) {
    const float exact = s.finite[static_cast<size_t>(p * s.finite.size())];
    EXPECT_NEAR(histogram.percentileAbs(p), exact, bin) << p;
    EXPECT_NEAR(histogram.percentileAbsRefined(*image, p, 1), exact, bin / 1023) << p;
    EXPECT_NEAR(histogram.percentileAbsRefined(*image, p, 3), exact, 1e-5f) << p;
  }
  EXPECT_EQ(histogram.histogram().bins, before.bins);
  EXPECT_EQ(histogram.histogram().min, before.min);
  EXPECT_EQ(histogram.histogram().max, before.max);
  EXPECT_EQ(histogram.min(), before.min);
  EXPECT_EQ(histogram.max(), before.max);
}

std::array<float, 4> quartiles(GpuContext& gpu, GpuHistogram& histogram, Image& image) {
  GpuBatch batch = gpu.beginBatch();
  histogram.recordQuartiles(batch, image);
  gpu.submit(batch);
  return histogram.readQuartiles();
}

// Eight-bit data scaled to [0, 1/255] with most pixels at the top: the median is the
// maximum, and no percentile, refined or not, on the host or the GPU, lies above it.
TEST(GpuHistogram, PercentilesStayWithinTheRange) {
  GpuContext& gpu = test::gpu();
  GpuHistogram histogram(gpu);
  const float top = 1.0f / 255;
  test::Plane plane{16, 16, std::vector<float>(256, top)};
  for (int i = 0; i < 40; ++i) plane.values[i] = top * (i % 4) / 4;
  const auto image = test::planeImage(gpu, plane);
  histogram.process(*image);
  ASSERT_EQ(histogram.max(), top);
  for (const float p : {0.5f, 0.9f, 0.999f}) {
    EXPECT_EQ(histogram.percentileAbs(p), top) << p;
    for (const int rounds : {1, 3}) {
      EXPECT_EQ(histogram.percentileAbsRefined(*image, p, rounds), top) << p << " " << rounds;
    }
  }
  const std::array<float, 4> q = quartiles(gpu, histogram, *image);
  EXPECT_EQ(q[1], top);
  EXPECT_LE(q[0], top);
  EXPECT_EQ(q[3], top);
}

TEST(GpuHistogram, QuartileChainMatchesSortedValues) {
  GpuContext& gpu = test::gpu();
  GpuHistogram histogram(gpu);
  EXPECT_EQ(histogram.quartileBuffer().buffer(), VK_NULL_HANDLE);
  EXPECT_EQ(histogram.readQuartiles(), (std::array<float, 4>{0, 0, 0, 0}));

  // The quartiles are values of the image, exactly, however far a few values lie from
  // the rest: 1e8 among values of about 10 once left them 100 units coarse.
  for (const auto& [width, height] : {std::pair{5, 3}, std::pair{61, 47}, std::pair{700, 500}}) {
    for (const float extreme : {0.0f, 1e8f, 3e38f, -3e38f, 1e-30f}) {
      SCOPED_TRACE(testing::Message() << width << " " << extreme);
      Sample s = makeSample(width, height, 3u + width);
      if (extreme != 0) {
        for (const int i : {1, 4, 13}) {
          const float replaced = s.plane.values[i];
          if (std::isfinite(replaced)) s.finite.erase(std::find(s.finite.begin(), s.finite.end(), replaced));
          s.plane.values[i] = extreme;
          s.finite.push_back(extreme);
        }
        std::sort(s.finite.begin(), s.finite.end());
      }
      const auto image = test::planeImage(gpu, s.plane);
      const std::array<float, 4> q = quartiles(gpu, histogram, *image);
      EXPECT_EQ(q[0], s.finite[s.finite.size() / 4]);
      EXPECT_EQ(q[1], s.finite[s.finite.size() / 2]);
      EXPECT_EQ(q[2], s.finite.front());
      EXPECT_EQ(q[3], s.finite.back());
      EXPECT_NE(histogram.quartileBuffer().buffer(), VK_NULL_HANDLE);
    }
  }
  // Values on both sides of zero, signed zeros among them.
  const auto mixed = test::planeImage(gpu, {4, 2, {-0.0f, 0.0f, -1.5f, 2.5f, -1e-3f, 7, -1e20f, 1e-40f}});
  EXPECT_EQ(quartiles(gpu, histogram, *mixed), (std::array<float, 4>{-1e-3f, 0.0f, -1e20f, 7}));

  const auto flat = test::planeImage(gpu, {20, 20, std::vector<float>(400, -2.5f)});
  EXPECT_EQ(quartiles(gpu, histogram, *flat), (std::array<float, 4>{-2.5f, -2.5f, -2.5f, -2.5f}));
  const auto empty = test::planeImage(gpu, {20, 20, std::vector<float>(400, kNaN)});
  EXPECT_EQ(quartiles(gpu, histogram, *empty), (std::array<float, 4>{0, 0, 0, 0}));
}

TEST(GpuHistogram, HubbleFramePercentilesMatchNumpy) {
  REQUIRE_INPUT(test::referenceAvailable(), "python tools missing");
  test::TempDir dir;
  const test::Plane frame = test::extractFits(test::kHubbleFrame, 1, dir.path());
  REQUIRE_INPUT(!frame.values.empty(), "test data missing");
  const std::vector<float> fractions = {0.001f, 0.1f, 0.25f, 0.5f, 0.9f, 0.999f};
  std::vector<std::string> args = {"percentiles", test::writePlane(frame, dir.path() / "frame.raw").string(),
                                    std::to_string(frame.width), std::to_string(frame.height)};
  for (const float p : fractions) args.push_back(std::to_string(p));
  const json::value numpy = test::reference(args);

  GpuContext& gpu = test::gpu();
  GpuHistogram histogram(gpu);
  const auto image = test::planeImage(gpu, frame);
  histogram.process(*image);
  EXPECT_EQ(histogram.min(), numpy("min").as_float());
  EXPECT_EQ(histogram.max(), numpy("max").as_float());
  const double bin = (static_cast<double>(histogram.max()) - histogram.min()) / 1023;
  for (size_t i = 0; i < fractions.size(); ++i) {
    EXPECT_NEAR(histogram.percentileAbs(fractions[i]), numpy("percentiles")[i].as_double(), bin) << fractions[i];
  }
  const double median = numpy("median").as_double();
  EXPECT_NEAR(histogram.percentileAbsRefined(*image, 0.5f, 1), median, 1e-3 * bin);

  const std::array<float, 4> q = quartiles(gpu, histogram, *image);
  EXPECT_NEAR(q[0], numpy("percentiles")[2].as_double(), 1e-3 * bin);
  EXPECT_NEAR(q[1], median, 1e-3 * bin);
}

}  // namespace
}  // namespace kelvo

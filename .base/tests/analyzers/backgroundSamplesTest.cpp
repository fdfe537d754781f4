// The background sample grid: box placement (with the grid bounded for narrow and
// tall images), the per-box GPU statistics against exact CPU medians, and the
// cached rejection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "../astrometry/syntheticStars.h"
#include "analyzerTestSupport.h"
#include "analyzers/backgroundRbfModel.h"
#include "analyzers/backgroundSampleGpu.h"
#include "analyzers/backgroundSamples.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "requireInput.h"
#include "testData.h"
#include "watchdog.h"

namespace kelvo {
namespace {

using Generator = BackgroundSampleGenerator;

TEST(BackgroundSamples, GridOfTheReferenceFrame) {
  // 6000 x 4000 with 20 per row: pitch 314.37, 13 rows, vertical margin 102.
  const auto centres = Generator::gridCentres(6000, 4000, 20);
  ASSERT_EQ(centres.size(), 20u * 13u);
  EXPECT_EQ(centres[0].x, 13);
  EXPECT_EQ(centres[0].y, 115);
  EXPECT_EQ(centres[1].x, 13);
  EXPECT_EQ(centres[1].y, 115 + 314);
  EXPECT_EQ(centres[13].x, 13 + 314);
  EXPECT_EQ(centres.back().x, 13 + static_cast<int>(std::lround(314.36842f * 19)));
}

TEST(BackgroundSamples, GridCountsAndLimits) {
  const struct {
    int width, height, samples;
    size_t columns, rows;
  } cases[] = {
      {600, 600, 3, 6, 5},        // samples below the range count as 6
      {3000, 3000, 100, 48, 47},  // and above it as 48
      {600, 27, 20, 0, 0},      // too low for one row
      {600, 28, 20, 20, 1},
      {27, 600, 20, 0, 0},      // too narrow for one column
      {28, 600, 20, 20, 48},    // overlapping columns; rows bounded
      {300, 6000, 20, 20, 48},  // portrait: rows bounded and spread
  };
  for (const auto& c : cases) {
    const auto centres = Generator::gridCentres(c.width, c.height, c.samples);
    EXPECT_EQ(centres.size(), c.columns * c.rows) << c.width << "x" << c.height;
  }
  const auto one = Generator::gridCentres(600, 28, 20);
  EXPECT_EQ(one[0].y, 13);

  // Spread rows reach from the top margin to the bottom one.
  const auto tall = Generator::gridCentres(300, 6000, 20);
  EXPECT_EQ(tall[0].y, 13);
  EXPECT_EQ(tall[47].y, 6000 - 14);
}

TEST(BackgroundSamples, GridAlwaysEndsAndStaysBounded) {
  test::Watchdog watchdog(std::chrono::seconds(60), "grid placement");
  for (int width = 1; width <= 200; width += 3) {
    for (int height : {1, 27, 28, 29, 50, 333, 2000, 9000}) {
      for (int samples : {6, 20, 48}) {
        const auto centres = Generator::gridCentres(width, height, samples);
        ASSERT_LE(centres.size(), 48u * 48u) << width << "x" << height;
        // Columns keep their margins; rows of images narrower than the boxes of a
        // row overlap and may reach past the edges, but their centres stay inside.
        for (const auto& c : centres) {
          ASSERT_GE(c.x, 12);
          ASSERT_LT(c.x, width - 12);
          ASSERT_GE(c.y, 0);
          ASSERT_LT(c.y, height);
        }
      }
    }
  }
}

// Sky of different levels per channel with a few stars.
std::vector<float> starField(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  std::vector<float> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
      const float base = 0.2f + 0.1f * y / height;
      const float star = uniform(random) < 0.003f ? 3.0f * uniform(random) : 0.0f;
      p[0] = base * 1.1f + noise(random) + star;
      p[1] = base + noise(random) + star;
      p[2] = base * 0.7f + noise(random) + star;
      p[3] = 1;
    }
  }
  return rgba;
}

// Rank floor(n / 2) of the values.
float medianAtHalf(std::vector<float> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

TEST(BackgroundSamples, BoxStatisticsAndImageMedianMatchTheCpu) {
  GpuContext& gpu = test::gpu();
  const int width = 400, height = 260;
  const std::vector<float> rgba = starField(width, height, 9);
  const auto image = test::rgbaImage(gpu, width, height, rgba);

  Generator::Gpu part(gpu);
  std::vector<float> averages;
  for (size_t i = 0; i < rgba.size(); i += 4) averages.push_back((rgba[i] + rgba[i + 1] + rgba[i + 2]) / 3.0f);
  const float range = *std::max_element(averages.begin(), averages.end()) -
                      *std::min_element(averages.begin(), averages.end());
  EXPECT_NEAR(part.rgbMedian(*image), medianAtHalf(averages), range / 1023 / 1023 * 1.01f);

  const auto centres = Generator::gridCentres(width, height, 12);
  const auto stats = part.measureBoxes(*image, centres);
  ASSERT_EQ(stats.size(), centres.size());
  for (size_t i = 0; i < centres.size(); ++i) {
    std::vector<float> channel[4];
    for (int y = centres[i].y - 12; y <= centres[i].y + 12; ++y) {
      for (int x = centres[i].x - 12; x <= centres[i].x + 12; ++x) {
        const float* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
        for (int c = 0; c < 3; ++c) channel[c].push_back(p[c]);
        channel[3].push_back((p[0] + p[1] + p[2]) / 3.0f);
      }
    }
    EXPECT_EQ(stats[i].count, 625u);
    const float got[4] = {stats[i].red, stats[i].green, stats[i].blue, stats[i].level};
    for (int c = 0; c < 4; ++c) {
      // One sub-bin of the box's range, and a few float steps of the value.
      const auto [lo, hi] = std::minmax_element(channel[c].begin(), channel[c].end());
      const float median = medianAtHalf(channel[c]);
      const float tolerance = (*hi - *lo) / 1023 / 1023 + 4 * std::numeric_limits<float>::epsilon() * median;
      EXPECT_NEAR(got[c], median, tolerance) << i << " " << c;
    }
  }
}

TEST(BackgroundSamples, RejectionRunsOnTheCache) {
  GpuContext& gpu = test::gpu();
  Generator generator(gpu);
  EXPECT_FALSE(generator.reaccept({20, 2.0f}));
  EXPECT_TRUE(generator.accepted().empty());

  const int width = 360, height = 240;
  const auto image = test::rgbaImage(gpu, width, height, starField(width, height, 4));
  ASSERT_TRUE(generator.process(*image, {10, 100.0f}));
  const std::vector<BackgroundSample> all = generator.accepted();
  EXPECT_TRUE(generator.rejected().empty());
  ASSERT_EQ(all.size(), Generator::gridCentres(width, height, 10).size());
  EXPECT_FLOAT_EQ(all[0].nx, 2.0f * all[0].x / (width - 1) - 1);
  EXPECT_FLOAT_EQ(all[0].ny, 2.0f * all[0].y / (height - 1) - 1);
  for (const BackgroundSample& s : all) {
    EXPECT_TRUE(s.accepted);
    EXPECT_EQ(s.reason, 0);
    EXPECT_EQ(s.weight, 1);
  }

  // Tolerance 0 (and below) keeps the boxes under the sky surface only.
  const auto surfaceAt = [&generator](const BackgroundSample& s) {
    return generator.skySurface().at(s.nx, s.ny);
  };
  for (const float tolerance : {0.0f, -3.0f}) {
    ASSERT_TRUE(generator.reaccept({10, tolerance}));
    EXPECT_FALSE(generator.rejected().empty());
    for (const BackgroundSample& s : generator.accepted()) EXPECT_LT(s.level, surfaceAt(s));
    for (const BackgroundSample& s : generator.rejected()) {
      EXPECT_GE(s.level, surfaceAt(s));
      EXPECT_EQ(s.reason, 2);
      EXPECT_FALSE(s.accepted);
      EXPECT_EQ(s.red, s.level);
      EXPECT_EQ(s.blue, s.level);
    }
    EXPECT_EQ(generator.accepted().size() + generator.rejected().size(), all.size());
  }

  // A reaccepted tolerance gives what a fresh measurement with it gives.
  ASSERT_TRUE(generator.reaccept({10, 0.5f}));
  const size_t kept = generator.accepted().size();
  for (const BackgroundSample& s : generator.accepted()) {
    EXPECT_LT(s.level, surfaceAt(s) + 0.5f * generator.medianDeviation());
  }
  for (const BackgroundSample& s : generator.rejected()) {
    EXPECT_GE(s.level, surfaceAt(s) + 0.5f * generator.medianDeviation());
  }
  ASSERT_TRUE(generator.process(*image, {10, 0.5f}));
  EXPECT_EQ(generator.accepted().size(), kept);
}

// Random stars of every size, a few of them wide and faint like small galaxies.
std::vector<test::TrueStar> scatteredStars(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> x(0, width), y(0, height), sigma(1.0, 2.5), exponent(-2.3, -0.3);
  std::vector<test::TrueStar> stars;
  for (int k = 0; k < 600; ++k) {
    test::TrueStar s;
    s.x = x(random);
    s.y = y(random);
    s.sigma = s.sigmaMinor = sigma(random);
    s.amplitude = std::pow(10.0, exponent(random));
    stars.push_back(s);
  }
  for (int k = 0; k < 6; ++k) {
    test::TrueStar s;
    s.x = x(random);
    s.y = y(random);
    s.sigma = s.sigmaMinor = 10;
    s.amplitude = 0.03;
    stars.push_back(s);
  }
  return stars;
}

// Root mean square of (map - sky) inside a margin, less its mean: the gradient a
// background map leaves behind, whatever level it keeps.
double leftGradient(const std::vector<float>& map, size_t stride, const std::vector<double>& sky,
                    int width, int height, int margin) {
  double sum = 0, squares = 0;
  size_t count = 0;
  for (int y = margin; y < height - margin; ++y) {
    for (int x = margin; x < width - margin; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      const double d = map[i * stride] - sky[i];
      sum += d;
      squares += d * d;
      ++count;
    }
  }
  const double mean = sum / static_cast<double>(count);
  return std::sqrt(std::max(squares / static_cast<double>(count) - mean * mean, 0.0));
}

// Rejection against the sky surface keeps the clean boxes on the bright side of a
// gradient, so the fitted background follows the true sky there: within 1.5 times
// photutils' Background2D on the same frame, at the default settings.
TEST(BackgroundSamples, SurfaceFollowsGradientsWithStars) {
  REQUIRE_INPUT(test::referenceAvailable(), "python tools missing");
  GpuContext& gpu = test::gpu();
  const int width = 1024, height = 768;
  const double noise = 2e-3;
  const struct {
    const char* name;
    double (*sky)(double u, double v);
  } cases[] = {
      {"linear", [](double u, double v) { return 0.1 + 0.04 * u + 0.02 * v; }},
      {"quadratic", [](double u, double v) { return 0.1 + 0.06 * u * u + 0.08 * (v - 0.5) * (v - 0.5); }},
  };
  test::TempDir dir;
  BackgroundSampleGenerator generator(gpu);
  BackgroundRBFModel model(gpu);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> rgba =
        test::renderField(width, height, scatteredStars(width, height, 5), 0, static_cast<float>(noise), 6);
    test::Plane plane{width, height, {}};
    std::vector<double> sky;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const double level = c.sky(x / (width - 1.0), y / (height - 1.0));
        float* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
        p[0] += static_cast<float>(level);
        p[1] = p[2] = p[0];
        sky.push_back(level);
        plane.values.push_back(p[0]);
      }
    }
    const auto image = test::rgbaImage(gpu, width, height, rgba);
    ASSERT_TRUE(generator.process(*image, {20, 2.0f}));
    ASSERT_TRUE(model.fit(generator.accepted(), {0.5f}));
    const ImageRef surface = model.rasterize(width, height);
    ASSERT_TRUE(surface);
    const double ours = leftGradient(test::readBack(*surface), 4, sky, width, height, 32);

    const auto raw = test::writePlane(plane, dir.path() / "frame.raw");
    const auto out = dir.path() / "background.raw";
    test::reference({"photutils", raw.string(), std::to_string(width), std::to_string(height), out.string()});
    const test::Plane peer = test::readPlane(out, width, height);
    const double theirs = leftGradient(peer.values, 1, sky, width, height, 32);
    std::printf("[background] %s: residual rms %.3g, photutils %.3g, ratio %.2f, %zu of %zu boxes kept\n",
                c.name, ours, theirs, ours / theirs, generator.accepted().size(),
                generator.accepted().size() + generator.rejected().size());
    EXPECT_LT(ours, 1.5 * theirs);
    EXPECT_LT(ours, 0.25 * noise);
  }
}

TEST(BackgroundSamples, UnusableImagesGiveNothing) {
  GpuContext& gpu = test::gpu();
  Generator generator(gpu);
  const struct {
    const char* what;
    int width, height;
    float value;
  } cases[] = {
      {"median not above 0", 100, 100, 0.0f},
      {"negative", 100, 100, -1.0f},
      {"too low", 100, 27, 0.5f},
      {"too narrow", 20, 100, 0.5f},
  };
  for (const auto& c : cases) {
    const auto image = test::rgbaImage(gpu, c.width, c.height,
                                       test::greyRgba(std::vector<float>(c.width * c.height, c.value)));
    EXPECT_FALSE(generator.process(*image, {20, 2.0f})) << c.what;
    EXPECT_TRUE(generator.accepted().empty());
    EXPECT_TRUE(generator.rejected().empty());
    EXPECT_FALSE(generator.reaccept({20, 2.0f})) << c.what;
  }
}

}  // namespace
}  // namespace kelvo

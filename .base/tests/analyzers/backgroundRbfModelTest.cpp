// The RBF background model: the linear solver, the fit's edge cases, the GPU surface
// against the host evaluation of the same fit, and a known gradient added to a real
// frame recovered by grid, fit and rendering.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "analyzerTestSupport.h"
#include "analyzers/backgroundRbfModel.h"
#include "analyzers/backgroundSamples.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

using test::readBack;

BackgroundSample sampleAt(float x, float y, float red, float green, float blue) {
  BackgroundSample s;
  s.x = x;
  s.y = y;
  s.red = red;
  s.green = green;
  s.blue = blue;
  s.level = (red + green + blue) / 3;
  s.accepted = true;
  return s;
}

TEST(BackgroundRbfModel, SolverSolvesThreeSystems) {
  // A x = b for a known x per right-hand side; the first pivot needs a swap.
  const int n = 4;
  std::vector<double> a = {0, 2, 1, 3, 4, 1, 0, 2, 1, 5, 2, 0, 3, 0, 1, 6};
  const std::vector<double> original = a;
  const double solutions[3][4] = {{1, 2, 3, 4}, {-1, 0, 0.5, 2}, {0, 0, 0, 1}};
  std::vector<double> rhs[3];
  for (int s = 0; s < 3; ++s) {
    rhs[s].assign(n, 0.0);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) rhs[s][r] += original[r * n + c] * solutions[s][c];
    }
  }
  ASSERT_TRUE(BackgroundRBFModel::solveLinearSystems(a, {rhs[0], rhs[1], rhs[2]}, n));
  for (int s = 0; s < 3; ++s) {
    for (int r = 0; r < n; ++r) EXPECT_NEAR(rhs[s][r], solutions[s][r], 1e-12);
  }

  std::vector<double> singular = {1, 2, 2, 4};
  std::vector<double> b0 = {1, 2}, b1 = {1, 2}, b2 = {1, 2};
  EXPECT_FALSE(BackgroundRBFModel::solveLinearSystems(singular, {b0, b1, b2}, 2));
  std::vector<double> none;
  EXPECT_TRUE(BackgroundRBFModel::solveLinearSystems(none, {none, none, none}, 0));
}

TEST(BackgroundRbfModel, OneSampleIsAFlatSurface) {
  GpuContext& gpu = test::gpu();
  BackgroundRBFModel model(gpu);
  ASSERT_TRUE(model.fit({sampleAt(40, 30, 0.25f, 0.5f, 0.75f)}, {0.5f}));
  EXPECT_EQ(model.nodeCount(), 1);
  EXPECT_FLOAT_EQ(model.offsetRed(), 0.25f);
  EXPECT_FLOAT_EQ(model.offsetGreen(), 0.5f);
  EXPECT_FLOAT_EQ(model.offsetBlue(), 0.75f);
  EXPECT_NEAR(model.residual(), 0.0f, 1e-7f);
  for (const auto& [width, height] : {std::pair{37, 21}, std::pair{3, 3}, std::pair{5, 5}, std::pair{1, 1}}) {
    const ImageRef surface = model.rasterize(width, height);
    ASSERT_TRUE(surface) << width;
    ASSERT_EQ(surface->width(), width);
    ASSERT_EQ(surface->height(), height);
    const std::vector<float> pixels = readBack(*surface);
    for (size_t i = 0; i < pixels.size(); i += 4) {
      ASSERT_FLOAT_EQ(pixels[i], 0.25f);
      ASSERT_FLOAT_EQ(pixels[i + 1], 0.5f);
      ASSERT_FLOAT_EQ(pixels[i + 2], 0.75f);
    }
  }
}

TEST(BackgroundRbfModel, EmptyAndFailedFitsRenderNothing) {
  GpuContext& gpu = test::gpu();
  BackgroundRBFModel model(gpu);
  EXPECT_FALSE(model.rasterize(10, 10));
  EXPECT_FALSE(model.fit({}, {0.5f}));
  EXPECT_FALSE(model.rasterize(10, 10));

  ASSERT_TRUE(model.fit({sampleAt(4, 4, 1, 1, 1), sampleAt(40, 8, 2, 2, 2)}, {0.5f}));
  EXPECT_TRUE(model.rasterize(10, 10));
  EXPECT_FALSE(model.rasterize(0, 100));
  EXPECT_FALSE(model.rasterize(100, -1));

  // Every sample on one node: no kernel to smooth with, equal rows, a singular
  // system; the model is left empty.
  EXPECT_FALSE(model.fit({sampleAt(4, 4, 1, 1, 1), sampleAt(5, 4, 3, 3, 3)}, {0.5f}));
  EXPECT_EQ(model.nodeCount(), 0);
  EXPECT_FALSE(model.rasterize(10, 10));
}

TEST(BackgroundRbfModel, SmoothingIsClampedAndKeepsCloseNodesSolvable) {
  GpuContext& gpu = test::gpu();
  BackgroundRBFModel model(gpu);
  std::vector<BackgroundSample> samples;
  for (int i = 0; i < 30; ++i) {
    samples.push_back(sampleAt(10.0f * (i % 6), 12.0f * (i / 6), 0.1f + 0.01f * i, 0.2f, 0.3f - 0.005f * i));
  }
  // Two more samples within two pixels of the first: the same node after rounding.
  samples.push_back(sampleAt(1, 0, 0.12f, 0.2f, 0.3f));
  samples.push_back(sampleAt(0, 1, 0.09f, 0.2f, 0.3f));

  const auto fitted = [&](float smoothing) {
    EXPECT_TRUE(model.fit(samples, {smoothing})) << smoothing;
    return std::vector<float>{model.offsetRed(), model.offsetGreen(), model.offsetBlue(), model.residual()};
  };
  EXPECT_EQ(fitted(-1.0f), fitted(0.0f));
  EXPECT_EQ(fitted(2.0f), fitted(1.0f));
  EXPECT_NE(fitted(0.0f), fitted(1.0f));
  // More smoothing fits the samples less closely.
  EXPECT_LT(fitted(0.0f)[3], fitted(1.0f)[3]);
}

// The largest difference between the rendered surface and the spline summed on the
// host, at every `stride`-th pixel across and down.
double worstDifference(const BackgroundRBFModel& model, const std::vector<float>& pixels, int width, int height,
                       int stride = 1) {
  double worst = 0;
  for (int y = 0; y < height; y += stride) {
    for (int x = 0; x < width; x += stride) {
      double expected[3];
      model.evaluate(x / 4.0, y / 4.0, expected);
      for (int c = 0; c < 3; ++c) {
        worst = std::max(worst, std::fabs(pixels[(static_cast<size_t>(y) * width + x) * 4 + c] - expected[c]));
        EXPECT_EQ(expected[c], model.evaluate(c, x / 4.0, y / 4.0));
      }
    }
  }
  return worst;
}

TEST(BackgroundRbfModel, SurfaceMatchesTheHostEvaluation) {
  GpuContext& gpu = test::gpu();
  BackgroundRBFModel model(gpu);
  const int width = 203, height = 150;
  std::vector<BackgroundSample> samples;
  for (const auto& c : BackgroundSampleGenerator::gridCentres(width, height, 8)) {
    const float u = static_cast<float>(c.x) / width;
    const float v = static_cast<float>(c.y) / height;
    samples.push_back(sampleAt(static_cast<float>(c.x), static_cast<float>(c.y), 0.1f + 0.05f * u,
                               0.2f + 0.03f * v * v, 0.15f + 0.02f * std::sin(3 * u) * v));
  }
  ASSERT_TRUE(model.fit(samples, {0.5f}));
  const ImageRef surface = model.rasterize(width, height);
  ASSERT_TRUE(surface);
  EXPECT_LT(worstDifference(model, readBack(*surface), width, height), 2e-5);
  // The surface passes close to the samples it was fitted to.
  EXPECT_LT(model.residual(), 1e-3f);
}

// The lattice is as coarse as the node weights allow: the nodes of a 6000 x 4000
// frame's grids are far apart, with noisy samples and either end of the smoothing,
// and the interpolated surface keeps within 1e-4 of the spline over a window of that
// frame (every 7th pixel, which meets every position between lattice points).
TEST(BackgroundRbfModel, CoarseLatticeKeepsToTheSpline) {
  EXPECT_EQ(BackgroundRBFModel::latticeStep(0), BackgroundRBFModel::kMaxLatticeStep);
  EXPECT_EQ(BackgroundRBFModel::latticeStep(1e-9), BackgroundRBFModel::kMaxLatticeStep);
  EXPECT_EQ(BackgroundRBFModel::latticeStep(-6.3e-7), 7);
  EXPECT_EQ(BackgroundRBFModel::latticeStep(1), 1);

  GpuContext& gpu = test::gpu();
  BackgroundRBFModel model(gpu);
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 4e-3f);
  for (const int columns : {20, 48}) {
    std::vector<BackgroundSample> samples;
    for (const auto& c : BackgroundSampleGenerator::gridCentres(6000, 4000, columns)) {
      const float u = static_cast<float>(c.x) / 6000, v = static_cast<float>(c.y) / 4000;
      const float sky = 0.08f + 0.05f * u + 0.06f * (v - 0.5f) * (v - 0.5f);
      samples.push_back(sampleAt(static_cast<float>(c.x), static_cast<float>(c.y), sky * 1.1f + noise(random),
                                 sky + noise(random), sky * 0.9f + noise(random)));
    }
    for (const float smoothing : {0.0f, 0.5f}) {
      ASSERT_TRUE(model.fit(samples, {smoothing}));
      EXPECT_GT(model.latticeStep(), 2);
      const ImageRef surface = model.rasterize(700, 500);
      ASSERT_TRUE(surface);
      EXPECT_LT(worstDifference(model, readBack(*surface), 700, 500, 7), 1e-4) << columns << " " << smoothing;
    }
  }
}

// The frame's own sky is not flat (it brightens steeply toward its left and right
// edges, and its rows band by a noise level or so): the edge columns are cut off, and
// the gradient is recovered as the difference between the surfaces of the frame with
// and without it.
TEST(BackgroundRbfModel, RecoversAGradientAddedToARealFrame) {
  REQUIRE_INPUT(test::referenceAvailable(), "python tools missing");
  test::TempDir dir;
  const test::Plane full = test::extractFits(test::kThumbnailFrame, 0, dir.path());
  REQUIRE_INPUT(!full.values.empty(), "test data missing");
  const int margin = 32;
  test::Plane frame{full.width - 2 * margin, full.height, {}};
  for (int y = 0; y < full.height; ++y) {
    const auto row = full.values.begin() + static_cast<ptrdiff_t>(y) * full.width;
    frame.values.insert(frame.values.end(), row + margin, row + full.width - margin);
  }
  const json::value sep = test::reference({"sep", test::writePlane(frame, dir.path() / "frame.raw").string(),
                                           std::to_string(frame.width), std::to_string(frame.height), "64"});
  const double sigma = sep("noise").as_double();

  // A smooth gradient of several noise levels: a slope across and a bowl down.
  const int width = frame.width, height = frame.height;
  const auto gradient = [&](int x, int y) {
    const double u = static_cast<double>(x) / (width - 1), v = static_cast<double>(y) / (height - 1);
    return sigma * (6 * u + 16 * (v - 0.5) * (v - 0.5));
  };
  GpuContext& gpu = test::gpu();
  BackgroundSampleGenerator generator(gpu);
  BackgroundRBFModel model(gpu);
  const auto surfaceOf = [&](const std::vector<float>& values) {
    const auto image = test::rgbaImage(gpu, width, height, test::greyRgba(values));
    EXPECT_TRUE(generator.process(*image, {20, 2.0f}));
    EXPECT_TRUE(model.fit(generator.accepted(), {0.5f}));
    const ImageRef surface = model.rasterize(width, height);
    return surface ? readBack(*surface) : std::vector<float>();
  };
  const std::vector<float> plain = surfaceOf(frame.values);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) frame.values[static_cast<size_t>(y) * width + x] += gradient(x, y);
  }
  const std::vector<float> graded = surfaceOf(frame.values);
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(graded.empty());

  double squares = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t i = (static_cast<size_t>(y) * width + x) * 4;
      const double d = graded[i] - plain[i] - gradient(x, y);
      squares += d * d;
    }
  }
  EXPECT_LT(std::sqrt(squares / (static_cast<double>(width) * height)), 0.5 * sigma);
}

}  // namespace
}  // namespace kelvo

// The Background node: a synthetic gradient with stars flattened with the sky level
// kept, the pass against a CPU computation, the measurement cache and its counters, a
// failure remembered under its hash, pass-through, settings, and the sample overlay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "../astrometry/syntheticStars.h"
#include "analyzers/backgroundSamples.h"
#include "nodeTestKit.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"
#include "nodes/background/nodeBackground.h"
#include "syntheticFont.h"
#include "ui/canvasRecorder.h"

namespace kelvo {
namespace {

using test::readBack;

// Both sides are multiples of 100, so blockSpread covers the image with 6 x 4 whole blocks.
constexpr int kWidth = 600, kHeight = 400;

// A ramp in x from 0.1 to 0.16 plus a bowl in y that adds up to 0.0125 at the top and bottom rows:
// the top-left pixel is 0.1 + 0.05 * 0.25 = 0.1125.
double sky(int x, int y) {
  const double u = static_cast<double>(x) / (kWidth - 1), v = static_cast<double>(y) / (kHeight - 1);
  return 0.1 + 0.06 * u + 0.05 * (v - 0.5) * (v - 0.5);
}

// The gradient sky with noise and a field of stars, slightly colored.
std::vector<float> gradientWithStars() {
  // The sky is added after the stars are rendered, with red 5% above and blue 5% below green, so
  // the three channels carry different levels.
  std::vector<float> rgba = test::renderField(kWidth, kHeight, test::starGrid(kWidth, kHeight, 45, 1.6, 3), 0, 0.003f, 8);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      float* p = rgba.data() + (static_cast<size_t>(y) * kWidth + x) * 4;
      p[0] += static_cast<float>(sky(x, y) * 1.05);
      p[1] += static_cast<float>(sky(x, y));
      p[2] += static_cast<float>(sky(x, y) * 0.95);
    }
  }
  return rgba;
}

double median(std::vector<double> values) {
  // nth_element on the copy puts the middle element in place in linear time; for an even count the
  // upper middle is taken, index 5000 of a 100 x 100 block.
  std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// The spread (largest minus smallest) of the channel-average medians of 100 x 100 blocks.
double blockSpread(const std::vector<float>& rgba) {
  double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
  for (int by = 0; by < kHeight; by += 100) {
    for (int bx = 0; bx < kWidth; bx += 100) {
      std::vector<double> block;
      for (int y = by; y < by + 100; ++y) {
        for (int x = bx; x < bx + 100; ++x) {
          const float* p = rgba.data() + (static_cast<size_t>(y) * kWidth + x) * 4;
          block.push_back((p[0] + p[1] + p[2]) / 3.0);
        }
      }
      const double m = median(block);
      lowest = std::min(lowest, m);
      highest = std::max(highest, m);
    }
  }
  return highest - lowest;
}

double imageMedian(const std::vector<float>& rgba) {
  std::vector<double> values;
  for (size_t i = 0; i < rgba.size(); i += 4) values.push_back((rgba[i] + rgba[i + 1] + rgba[i + 2]) / 3.0);
  return median(values);
}

class NodeBackgroundTest : public ::testing::Test {
protected:
  GpuContext& gpu_ = test::gpu();
  // Members are initialised in declaration order, so pixels_ is built before image_ uploads it;
  // swapping these two lines would read pixels_ before it exists.
  const std::vector<float> pixels_ = gradientWithStars();
  const ImageRef image_ = test::uploadedImage(gpu_, kWidth, kHeight, pixels_);
};

TEST_F(NodeBackgroundTest, FlattensTheGradientAndKeepsTheLevel) {
  NodeBackground node(gpu_);
  test::feed(node, 0, test::imageFrame(image_, 11));
  node.evaluate();
  const Frame& out = node.output(0).frame;
  ASSERT_TRUE(out.image);
  // A different image shows the node wrote its own result rather than passing the input on.
  ASSERT_NE(out.image.image(), image_.image());
  EXPECT_EQ(out.domain, ImageDomain::linear);
  const std::vector<float> result = readBack(*out.image);

  const double before = blockSpread(pixels_), after = blockSpread(result);
  // The synthetic gradient must be clearly measurable, and flattening must cut the block spread
  // more than tenfold.
  EXPECT_GT(before, 0.05);
  EXPECT_LT(after * 10, before) << "before " << before << " after " << after;
  // The sky comes back at its mean level per channel, not at the three channels' sum.
  EXPECT_NEAR(imageMedian(result), imageMedian(pixels_), 0.05 * imageMedian(pixels_));
  // backgroundMean is compared after dividing by 3, so it holds the sum of the three channel
  // means.
  EXPECT_NEAR(node.backgroundMean() / 3, imageMedian(pixels_), 0.05 * imageMedian(pixels_));

  // The pass: input - surface + backgroundMean / 3 per channel, alpha kept.
  const std::vector<float> surface = readBack(*node.surface());
  double worst = 0;
  for (size_t i = 0; i < result.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) {
      // Recomputed on the host from the node's own surface, so this checks the subtraction only,
      // not how well the surface fits the sky.
      const double expected = pixels_[i + c] - surface[i + c] + node.backgroundMean() / 3.0;
      worst = std::max(worst, std::fabs(result[i + c] - expected));
    }
    ASSERT_EQ(result[i + 3], pixels_[i + 3]);
  }
  EXPECT_LT(worst, 1e-6);
}

TEST_F(NodeBackgroundTest, CacheRedoesOnlyWhatASettingNeeds) {
  NodeBackground node(gpu_);
  test::feed(node, 0, test::imageFrame(image_, 11));
  // Order of the counters: measurements, reacceptances, fits, rasterizations, passes.
  const auto counted = [&node] {
    const NodeBackground::Counters& c = node.counters();
    return std::vector<int>{c.measurements, c.reacceptances, c.fits, c.rasterizations, c.passes};
  };
  node.evaluate();
  EXPECT_EQ(counted(), (std::vector<int>{1, 0, 1, 1, 1}));

  // Nothing changed, or only the display: no work at all.
  node.evaluate();
  ImageViewSpace space{ImageGeometry{}, kWidth, kHeight};
  node.updateTools(&space, true);
  // The dirty flag is cleared first so the check below sees only what showing the samples sets.
  node.takeParametersDirty();
  node.setShowSamples(true);
  EXPECT_FALSE(node.parametersDirty);  // the samples of this input are known
  EXPECT_TRUE(node.overlayVisible());
  node.evaluate();
  EXPECT_EQ(counted(), (std::vector<int>{1, 0, 1, 1, 1}));

  test::LogCapture log;
  // Smoothing reuses the measurement and redoes fit, rasterization and pass; the single log line
  // shows measure=0.00s.
  node.setSmoothing(0.3f);
  node.evaluate();
  EXPECT_EQ(counted(), (std::vector<int>{1, 0, 2, 2, 2}));
  EXPECT_EQ(log.count("measure=0.00s"), 1);
  // Tolerance re-accepts the measured samples instead of measuring again, then redoes the later
  // steps.
  node.setTolerance(3);
  node.evaluate();
  EXPECT_EQ(counted(), (std::vector<int>{1, 1, 3, 3, 3}));
  node.setSamples(15);
  node.evaluate();
  EXPECT_EQ(counted(), (std::vector<int>{2, 1, 4, 4, 4}));
  // A new input is measured anew.
  test::feed(node, 0, test::imageFrame(image_, 12));
  node.evaluate();
  EXPECT_EQ(counted(), (std::vector<int>{3, 1, 5, 5, 5}));
}

TEST_F(NodeBackgroundTest, AFailureIsRememberedUntilSomethingChanges) {
  GpuContext& gpu = gpu_;
  // An all-black frame, which this test expects to make the rebuild fail.
  const ImageRef black = test::uploadedImage(gpu, 200, 100, std::vector<float>(200 * 100 * 4, 0.0f));
  NodeBackground node(gpu);
  test::feed(node, 0, test::imageFrame(black, 21));
  test::LogCapture log;
  node.evaluate();
  const Frame& out = node.output(0).frame;
  EXPECT_EQ(log.count("[background] rebuild failed, measure="), 1);
  // On failure the input image is passed on, but under a hash other than the input's 21, and no
  // surface is kept.
  EXPECT_EQ(out.image.image(), black.image());
  EXPECT_NE(out.hash, 21u);
  EXPECT_FALSE(node.surface());

  node.evaluate();
  // With the input unchanged the failure is remembered, so there is no new measurement and no
  // second log line.
  EXPECT_EQ(node.counters().measurements, 1);
  EXPECT_EQ(log.count("rebuild failed"), 1);

  // Any setting change clears the remembered failure and tries again.
  node.setTolerance(4);
  node.evaluate();
  EXPECT_EQ(node.counters().measurements, 2);
  EXPECT_EQ(log.count("rebuild failed"), 2);
}

TEST_F(NodeBackgroundTest, DisabledPassesTheInputThrough) {
  NodeBackground node(gpu_);
  test::feed(node, 0, test::imageFrame(image_, 11));
  node.evaluate();
  ASSERT_TRUE(node.surface());
  node.setEnabled(false);
  node.evaluate();
  // While disabled, both the hash and the image are the input's and the surface is released.
  EXPECT_EQ(node.output(0).frame.hash, 11u);
  EXPECT_EQ(node.output(0).frame.image.image(), image_.image());
  EXPECT_FALSE(node.surface());
  // Enabled again on the same input: the cached measurement is reused.
  node.setEnabled(true);
  node.evaluate();
  // One measurement but two fits: re-enabling redoes the fit from the cached measurement.
  EXPECT_EQ(node.counters().measurements, 1);
  EXPECT_EQ(node.counters().fits, 2);
}

TEST_F(NodeBackgroundTest, SampleOverlayFollowsTheDisplayedFrame) {
  NodeBackground node(gpu_);
  test::feed(node, 0, test::imageFrame(image_, 11));
  EXPECT_TRUE(node.sampleMarks({300, 200}).accepted.empty());
  node.evaluate();
  // The expected mark count is the generator's grid for the default sample setting of 20 on the
  // 600 x 400 input.
  const size_t grid = BackgroundSampleGenerator::gridCentres(kWidth, kHeight, 20).size();

  // Nothing is shown yet.
  EXPECT_TRUE(node.sampleMarks({300, 200}).accepted.empty());
  ImageViewSpace space{ImageGeometry{}, kWidth, kHeight};
  node.updateTools(&space, true);
  const NodeBackground::SampleMarks marks = node.sampleMarks({300, 200});
  // Every grid centre is marked as either accepted or rejected, and more than half are accepted on
  // this smooth sky.
  EXPECT_EQ(marks.accepted.size() + marks.rejected.size(), grid);
  EXPECT_GT(marks.accepted.size(), grid / 2);
  const std::vector<BackgroundSampleGenerator::Centre> centres =
      BackgroundSampleGenerator::gridCentres(kWidth, kHeight, 20);
  EXPECT_TRUE(std::any_of(centres.begin(), centres.end(), [&](const auto& c) {
    // With this argument and view, each accepted mark lies at half an image centre's coordinates.
    return marks.accepted[0].x == c.x * 0.5f && marks.accepted[0].y == c.y * 0.5f;
  }));

  // The displayed frame is a 2x downscale of the input: the marks follow it.
  ImageViewSpace half{ImageGeometry{}, kWidth / 2, kHeight / 2};
  half.geometry.m[0] = 2;
  half.geometry.m[4] = 2;
  // The view now shows a half-size frame whose geometry scales by 2, yet the first mark stays
  // where it was.
  node.updateTools(&half, true);
  const NodeBackground::SampleMarks scaled = node.sampleMarks({300, 200});
  EXPECT_FLOAT_EQ(scaled.accepted[0].x, marks.accepted[0].x);

  ui::Font font = test::syntheticFont();
  ui::CanvasRecorder canvas(font);
  canvas.begin();
  node.drawSamples(canvas, {300, 200});
  // One circle per rejected sample and two per accepted one.
  EXPECT_EQ(canvas.circles().size(), marks.rejected.size() + 2 * marks.accepted.size());

  // A new input: nothing until it has been measured.
  test::feed(node, 0, test::imageFrame(image_, 99));
  // A new hash hides the old marks at once; clearing the view space hides the overlay.
  EXPECT_TRUE(node.sampleMarks({300, 200}).accepted.empty());
  node.updateTools(nullptr, false);
  EXPECT_FALSE(node.overlayVisible());
}

TEST(NodeBackground, SettingsAreClampedAndWritten) {
  GpuContext& gpu = test::gpu();
  NodeBackground fresh(gpu);
  EXPECT_EQ(fresh.writeSettings(), ([] {
              json::value v;
              v("samples") = 20;
              v("tolerance") = 2.0;
              v("smoothing") = 0.5;
              return v;
            }()));
  const struct {
    const char* json;
    int samples;
    float tolerance, smoothing;
  } cases[] = {
      {R"({"samples": 100, "tolerance": 2, "smoothing": 0.5})", 40, 2, 0.5f},
      {R"({"samples": 12.7, "tolerance": 2, "smoothing": 0.5})", 12, 2, 0.5f},
      {R"({"samples": 20, "tolerance": 10, "smoothing": 0.5})", 20, 6, 0.5f},
      {R"({"samples": 31, "tolerance": 0.1, "smoothing": 3})", 31, 0.25f, 1},
  };
  for (const auto& c : cases) {
    NodeBackground node(gpu);
    json::value settings;
    ASSERT_TRUE(settings.from_string(c.json));
    node.readSettings(settings);
    EXPECT_EQ(node.samples(), c.samples) << c.json;
    EXPECT_FLOAT_EQ(node.tolerance(), c.tolerance) << c.json;
    EXPECT_FLOAT_EQ(node.smoothing(), c.smoothing) << c.json;
    // Reading settings leaves the parameters dirty in each case.
    EXPECT_TRUE(node.parametersDirty);
  }
  NodeBackground node(gpu);
  // A plain string is not a settings object and throws.
  EXPECT_THROW(node.readSettings(json::value("x")), std::runtime_error);
}

TEST(NodeBackground, ImagePointsMapBetweenFrames) {
  mat3 scaled;  // a frame at half the size of its source
  scaled.m[0] = 2, scaled.m[4] = 2;
  // mapImagePoint maps from the first geometry to the second: going into a half-size frame the
  // point halves, and coming out of one it doubles.
  const vec2 p = mapImagePoint({10, 20}, mat3{}, scaled);
  EXPECT_FLOAT_EQ(p.x, 5);
  EXPECT_FLOAT_EQ(p.y, 10);
  const vec2 q = mapImagePoint({10, 20}, scaled, mat3{});
  EXPECT_FLOAT_EQ(q.x, 20);
  mat3 singular;
  singular.m[0] = 0;
  // A singular target geometry leaves the point as it was.
  const vec2 r = mapImagePoint({10, 20}, mat3{}, singular);
  EXPECT_FLOAT_EQ(r.x, 10);
}

}  // namespace
}  // namespace kelvo

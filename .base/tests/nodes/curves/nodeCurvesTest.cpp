// The Curves node: identity pass-through labelled display-encoded, settings and their
// failures, hashing, the lookup image's layout, and the "curves" pass against the same
// lookup on the host, including NaN and out-of-range pixels; an identity curve and a
// tiny edit of it differ by the edit only.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "nodes/curves/nodeCurves.h"
#include "nodeTestKit.h"

namespace kelvo {
namespace {

using test::errorOf;
using test::imageFrame;

// Tests NodeCurves end to end on a 31 by 21 linear input: evaluation, reading and writing settings
// JSON, the result hash, the 512 by 1 lookup image and the GPU pass. Curves are set either as JSON
// through readSettings or directly through curve() followed by changed(). rebuildLut writes one
// RGBA texel per sample, with master, red, green and blue in the four channels. The host-side
// lookup below mirrors the shader so the GPU output can be compared value by value: master first,
// then the channel's own curve.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds {"enabled": flag, "points": [[x, y], ...]} in the shape readSettings expects.
json::value curveJson(bool enabled, std::vector<std::pair<double, double>> points) {
  json::value curve(json::type::object);
  curve("enabled") = enabled;
  json::value& list = curve("points");
  list = json::value(json::type::array);
  for (auto [x, y] : points) list.append(json::value{x, y});
  return curve;
}

json::value settingsOf(const json::value& master, const json::value& red, const json::value& green,
                       const json::value& blue) {
  json::value settings(json::type::object);
  settings("master") = master;
  settings("red") = red;
  settings("green") = green;
  settings("blue") = blue;
  return settings;
}

json::value identityJson() { return curveJson(true, {{0, 0}, {1, 1}}); }

// The lookup the shader does, from the lookup texels (four floats each).
float lookup(const std::vector<float>& lut, float v, int curve) {
  // NaN and negative values fail v > 0 and read texel 0; values above 1 clamp to 1. For example v
  // 0.5 gives t 255.5, which blends texels 255 and 256 equally.
  const float t = v > 0 ? std::min(v, 1.0f) * 511.0f : 0.0f;
  // The cap at 510 keeps i + 1 inside the 512 texels; v 1 gives t 511, i 510 and f 1, which reads
  // texel 511 exactly.
  const int i = std::min(static_cast<int>(t), 510);
  const float f = t - static_cast<float>(i);
  // curve picks the float within the texel: 0 is master, 1 to 3 are red, green and blue.
  const float a = lut[4 * i + curve], b = lut[4 * (i + 1) + curve];
  return a + (b - a) * f;
}

std::array<float, 4> texture(int x, int y) {
  // Red reaches 1 at x 30 and green reaches 1 at y 20; blue is half their mean.
  return {x / 30.0f, y / 20.0f, 0.5f * (x + y) / 50.0f, 1};
}

class NodeCurvesTest : public ::testing::Test {
protected:
  static constexpr int kWidth = 31, kHeight = 21;

  void setInput(const std::vector<float>& pixels, uint64_t hash = 0x77) {
    // Input frames are labelled linear so the output's relabelling can be seen.
    node.input(0).frame = imageFrame(gpu, kWidth, kHeight, pixels, hash, ImageDomain::linear);
  }

  // Master through (0.25, 0.4); red lowered; green switched off; blue a three-point S.
  void shapeCurves() {
    node.readSettings(settingsOf(curveJson(true, {{0, 0}, {0.25, 0.4}, {1, 1}}),
                                 curveJson(true, {{0, 0}, {0.5, 0.3}, {1, 1}}),
                                 curveJson(false, {{0, 0}, {0.5, 0.9}, {1, 1}}),
                                 curveJson(true, {{0, 0}, {0.1, 0.05}, {0.6, 0.7}, {1, 1}})));
  }

  GpuContext& gpu = test::gpu();
  NodeCurves node{gpu};
};

TEST_F(NodeCurvesTest, IdentityCurvesPassTheImageThroughLabelledDisplayEncoded) {
  setInput(test::pixelsOf(kWidth, kHeight, texture));
  test::SubmitCounter submits(gpu);
  EXPECT_TRUE(node.neutral());
  // Identity curves forward the input image and hash without any submit, yet the output is
  // labelled nonlinear.
  node.evaluate();
  const Frame& out = node.output(0).frame;
  EXPECT_EQ(out.hash, 0x77u);
  EXPECT_EQ(out.image.image(), node.input(0).frame.image.image());
  EXPECT_EQ(out.domain, ImageDomain::nonlinear);
  EXPECT_EQ(node.output(0).domains, ImageDomain::nonlinear);
  EXPECT_EQ(submits.take(), 0);

  // Disabled: the input with its own domain.
  shapeCurves();
  // When the node is disabled, even shaped curves pass the input through with its own linear
  // domain and no work image.
  node.setEnabled(false);
  node.evaluate();
  EXPECT_EQ(out.image.image(), node.input(0).frame.image.image());
  EXPECT_EQ(out.domain, ImageDomain::linear);
  EXPECT_EQ(node.output(0).domains, ImageDomain::linear);
  EXPECT_FALSE(node.workImage());
}

TEST_F(NodeCurvesTest, SettingsRoundTripCanonicalisedAndMarkOnlyTheLookup) {
  // Rebuilding first clears lutDirty and the pending parameter flag, so what readSettings raises
  // can be seen on its own.
  node.rebuildLut();
  node.takeParametersDirty();
  shapeCurves();
  EXPECT_TRUE(node.lutDirty());
  EXPECT_FALSE(node.takeParametersDirty());
  EXPECT_FALSE(node.curve(2).enabled);
  EXPECT_EQ(node.curve(3).count, 4);
  // curve() clamps its index: 9 gives curve 3 and -1 gives curve 0.
  EXPECT_EQ(&node.curve(9), &node.curve(3));
  EXPECT_EQ(&node.curve(-1), &node.curve(0));

  NodeCurves copy(gpu);
  // Writing, reading and writing again must give identical JSON and equal curves.
  copy.readSettings(node.writeSettings());
  EXPECT_EQ(copy.writeSettings(), node.writeSettings());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(copy.curve(i), node.curve(i));

  // Out-of-range and unsorted points are repaired, not refused; a non-boolean flag is off.
  json::value messy = curveJson(true, {{0.9, 2}, {0.5, 0.2}, {0.2, 0.9}});
  // 1 is not a boolean, so the flag reads as off; the unsorted, out-of-range points come back as
  // three points with (0.5, 0.2) in the middle and the last at (1, 1).
  messy("enabled") = 1;
  copy.readSettings(settingsOf(messy, identityJson(), identityJson(), identityJson()));
  EXPECT_FALSE(copy.curve(0).enabled);
  EXPECT_EQ(copy.curve(0).count, 3);
  EXPECT_EQ(copy.curve(0).points[1], (CurvePoint{0.5f, 0.2f}));
  EXPECT_EQ(copy.curve(0).points[2], (CurvePoint{1, 1}));

  // Non-finite numbers read as 0; 25 points keep the first 24.
  json::value odd = curveJson(true, {{0, 0}, {std::nan(""), 0.5}, {1, 1}});
  std::vector<std::pair<double, double>> many;
  // 25 points, one more than a curve holds.
  for (int i = 0; i < 25; ++i) many.push_back({i / 24.0, i / 24.0});
  copy.readSettings(settingsOf(odd, curveJson(true, many), identityJson(), identityJson()));
  // A NaN x reads as 0 and then lands at 1e-5 just past the first point.
  EXPECT_EQ(copy.curve(0).points[1], (CurvePoint{1e-5f, 0.5f}));
  EXPECT_EQ(copy.curve(1).count, 24);
}

TEST_F(NodeCurvesTest, BadSettingsFailWithTheirMessagesAndChangeNothing) {
  shapeCurves();
  const json::value before = node.writeSettings();
  json::value noBlue(json::type::object);
  noBlue("master") = identityJson();
  noBlue("red") = identityJson();
  noBlue("green") = identityJson();
  json::value notArray = identityJson();
  notArray("points") = "none";
  struct Case {
    json::value settings;
    const char* message;
  };
  // Two non-objects, a missing blue, a number for red, a string for points and a one-number point;
  // each must throw its message and leave the written settings as before.
  const Case cases[] = {
      {json::value("curves"), "curves settings must be an object"},
      {json::value(), "curves settings must be an object"},
      {noBlue, "curve must be an object"},
      {settingsOf(identityJson(), json::value(3), identityJson(), identityJson()), "curve must be an object"},
      {settingsOf(notArray, identityJson(), identityJson(), identityJson()), "curve points must be an array"},
      {settingsOf(identityJson(), identityJson(), identityJson(),
                  [] {
                    json::value c = curveJson(true, {{0, 0}, {1, 1}});
                    json::value& points = c("points");
                    // A point with only one number.
                    points.append(json::value{0.5});
                    return c;
                  }()),
       "curve point must contain x and y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf([&] { node.readSettings(c.settings); }), c.message);
    EXPECT_EQ(node.writeSettings(), before) << c.message;
  }
}

TEST_F(NodeCurvesTest, TheHashFollowsFlagsAndUsedPointsOnly) {
  shapeCurves();
  // The hash covers the input hash, each enabled flag and the used points; a point past the count
  // does not change it.
  const uint64_t h = node.resultHash(0x77);
  node.curve(2).enabled = true;
  EXPECT_NE(node.resultHash(0x77), h);
  node.curve(2).enabled = false;
  node.curve(1).points[10] = {0.3f, 0.3f};  // beyond the count
  EXPECT_EQ(node.resultHash(0x77), h);
  node.curve(1).points[1].y = 0.31f;
  EXPECT_NE(node.resultHash(0x77), h);
  EXPECT_NE(node.resultHash(0x78), node.resultHash(0x77));
}

TEST_F(NodeCurvesTest, TheLookupImageHoldsTheFourCurvesSideBySide) {
  shapeCurves();
  node.rebuildLut();
  EXPECT_FALSE(node.lutDirty());
  ASSERT_TRUE(node.lutImage());
  // 512 texels of four floats each, which is 2048 values.
  EXPECT_EQ(node.lutImage()->width(), 512);
  EXPECT_EQ(node.lutImage()->height(), 1);
  const std::vector<float> lut = test::readBack(*node.lutImage());
  ASSERT_EQ(lut.size(), 2048u);
  for (int i = 0; i < 512; ++i) {
    const float u = i / 511.0f;
    for (int c = 0; c < 4; ++c) {
      const float want = node.curve(c).enabled ? evaluateTone(node.curve(c), u) : u;
      // Texel i holds each curve at u = i / 511, or u itself for a disabled curve such as green,
      // and must match exactly.
      ASSERT_EQ(lut[4 * i + c], want) << "texel " << i << " curve " << c;
    }
  }
}

TEST_F(NodeCurvesTest, ThePassAppliesMasterThenChannelFromTheLookup) {
  std::vector<float> pixels = test::pixelsOf(kWidth, kHeight, texture);
  // Real frames hold NaN, negatives and values far above 1: none may index outside
  // the lookup image (which would read 0 where the curve gives 1).
  const float odd[] = {kNaN, -0.5f, 1e30f, kInf, -kInf, 1.5f, 2.0f / 511};
  // These values go into the red channel of the first seven pixels; 2/511 falls exactly on texel
  // 2.
  for (size_t i = 0; i < std::size(odd); ++i) pixels[4 * i] = odd[i];
  setInput(pixels);
  shapeCurves();
  node.evaluate();
  const std::vector<float> out = test::outputPixels(node);
  // Rebuilding from the same curves gives the texels the pass read.
  node.rebuildLut();
  const std::vector<float> lut = test::readBack(*node.lutImage());
  ASSERT_EQ(out.size(), pixels.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const int c = static_cast<int>(i % 4);
    if (c == 3) {
      // Alpha is copied through unchanged.
      EXPECT_EQ(out[i], pixels[i]);
      continue;
    }
    if (std::isnan(pixels[i])) {
      EXPECT_TRUE(std::isnan(out[i])) << i;
      continue;
    }
    // Master is applied first, then the channel's own curve on its result.
    ASSERT_NEAR(out[i], lookup(lut, lookup(lut, pixels[i], 0), c + 1), 1e-6f) << "value " << i;
  }
  // out[4], out[8], out[12] and out[16] are the red results for -0.5, 1e30, infinity and
  // -infinity.
  EXPECT_NEAR(out[4], 0.0f, 1e-6f) << "below 0 reads the first texel";
  EXPECT_NEAR(out[8], 1.0f, 1e-6f) << "far above 1 reads the last texel";
  EXPECT_NEAR(out[12], 1.0f, 1e-6f);
  EXPECT_NEAR(out[16], 0.0f, 1e-6f);
  EXPECT_EQ(node.output(0).frame.domain, ImageDomain::nonlinear);
}

TEST_F(NodeCurvesTest, ATinyEditMovesTheOutputByTheEditOnly) {
  const std::vector<float> pixels = test::pixelsOf(kWidth, kHeight, texture);
  setInput(pixels);
  node.evaluate();
  // With identity curves the output equals the input exactly.
  ASSERT_EQ(test::outputPixels(node), pixels) << "identity";

  NodeCurves::Curve& master = node.curve(0);
  master.count = 3;
  master.points[1] = {0.5f, 0.5f};
  master.points[2] = {1, 1};
  // A 0.002 bump in the middle of the master curve.
  master.points[1].y = 0.502f;
  node.changed();
  node.evaluate();
  float edit = 0;
  // The largest change the bumped curve makes, sampled at 4097 points, bounds how far any output
  // value may move.
  for (int i = 0; i <= 4096; ++i) edit = std::max(edit, std::fabs(evaluateTone(master, i / 4096.0f) - i / 4096.0f));
  ASSERT_GT(edit, 0.0f);
  ASSERT_LT(edit, 0.02f);
  const std::vector<float> out = test::outputPixels(node);
  float largest = 0;
  for (size_t i = 0; i < out.size(); ++i) largest = std::max(largest, std::fabs(out[i] - pixels[i]));
  EXPECT_GT(largest, 0.0f);
  EXPECT_LE(largest, edit + 1e-5f);
}

TEST_F(NodeCurvesTest, OnlyAChangeRunsThePassAndOnlyACurveChangeRebuildsTheLookup) {
  setInput(test::pixelsOf(kWidth, kHeight, texture));
  shapeCurves();
  test::SubmitCounter submits(gpu);
  node.evaluate();
  const int withLookup = submits.take();
  // The first evaluation uploads the lookup and runs the pass; a second one with nothing changed
  // submits nothing.
  EXPECT_GE(withLookup, 2) << "lookup upload and pass";
  EXPECT_FALSE(node.lutDirty());
  node.evaluate();
  EXPECT_EQ(submits.take(), 0);

  setInput(test::pixelsOf(kWidth, kHeight, texture), 0x78);
  submits.take();
  node.evaluate();
  // A new input hash reruns the pass but keeps the lookup, so there is one submit fewer.
  EXPECT_EQ(submits.take(), withLookup - 1) << "a new input reuses the lookup image";

  node.curve(1).points[1].y = 0.35f;
  // changed() raises the parameter flag and marks the lookup, so the next evaluation uploads again
  // and the hash follows the new input hash.
  node.changed();
  EXPECT_TRUE(node.takeParametersDirty());
  node.evaluate();
  EXPECT_EQ(submits.take(), withLookup);
  EXPECT_EQ(node.output(0).frame.hash, node.resultHash(0x78));
}

}  // namespace
}  // namespace kelvo

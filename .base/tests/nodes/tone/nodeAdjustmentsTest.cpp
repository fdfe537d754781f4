// The Adjustments node: neutral pass-through, setters and settings, hashing and skipped
// work, and the "adjustments" pass against the same arithmetic on the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "gpu/gpuContext.h"
#include "gpuTestContext.h"
#include "nodes/tone/nodeAdjustments.h"
#include "nodeTestKit.h"

namespace kelvo {
namespace {

using test::errorOf;
using test::imageFrame;

// Field order is the order `apply` calls the setters and the order of the brace lists in the
// tests, so `{0.25f, -0.5f, 0.75f, 0.125f, 2.5f}` means green, temp, tint, vibrance, saturation.
// The defaults are the neutral values: every step of `adjusted` skips itself on them.
struct Parameters {
  float green = 0, temp = 0, tint = 0, vibrance = 0, saturation = 1;
};

// The shader's arithmetic on one pixel.
std::array<float, 4> adjusted(std::array<float, 4> px, const Parameters& p) {
  // Only the colour channels are changed; alpha is copied from px[3] unchanged. The steps run in a
  // fixed order (green, temp, tint, vibrance, saturation) and each reads the previous step's
  // result, so reordering them would change the expected pixels.
  float r = px[0], g = px[1], b = px[2];
  // Scales each channel's distance from Rec. 709 luma. Luma is recomputed from the current r, g, b
  // on every call, so vibrance and saturation each pivot on the colour left by the earlier steps.
  // A factor of 0 gives grey and a factor of 1 changes nothing.
  auto aboutLuma = [&](float factor) {
    const float luma = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    r = luma + (r - luma) * factor;
    g = luma + (g - luma) * factor;
    b = luma + (b - luma) * factor;
  };
  // Moves green toward the smaller of itself and the mean of red and blue, so green can only fall.
  // For sample(5, 2) with green 0.8, the mean is 0.35 and g becomes 0.76 + 0.8 * (0.35 - 0.76) =
  // 0.432.
  if (p.green > 0) g += p.green * (std::min(g, 0.5f * (r + b)) - g);
  if (p.temp != 0) {
    // Temp scales red and blue in opposite directions and leaves green alone. With temp 1, red is
    // multiplied by sqrt(2) ≈ 1.414 and blue by ≈ 0.707.
    r *= std::exp2(0.5f * p.temp);
    b *= std::exp2(-0.5f * p.temp);
  }
  // A positive tint lowers green and a negative tint raises it, by 2^(-tint/2).
  if (p.tint != 0) g *= std::exp2(-0.5f * p.tint);
  if (p.vibrance != 0) {
    const float hi = std::max({r, g, b});
    const float lo = std::min({r, g, b});
    // Chroma is (max - min) / max. It is clamped because a negative channel can push the ratio
    // above 1; sample(0, 0) has blue -0.1. When no channel is positive, chroma is 0.
    const float chroma = hi > 0 ? std::clamp((hi - lo) / hi, 0.0f, 1.0f) : 0.0f;
    // Less colourful pixels get the larger push. With chroma 0.5 and vibrance 0.8 the factor is
    // 1.4, and a pixel at chroma 1 is left unchanged.
    aboutLuma(1 + p.vibrance * (1 - chroma));
  }
  if (p.saturation != 1) aboutLuma(p.saturation);
  return {r, g, b, px[3]};
}

// Gives a deterministic gradient: red rises with x, green falls with y, and blue is negative near
// the origin and reaches 4.22 at (18, 12). The pass is therefore checked on negative values and on
// values above 1 as well as on ordinary ones.
std::array<float, 4> sample(int x, int y) {
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  return {0.05f + 0.11f * fx, 0.9f - 0.07f * fy, 0.02f * fx * fy - 0.1f, 0.5f};
}

class NodeAdjustmentsTest : public ::testing::Test {
protected:
  static constexpr int kWidth = 19, kHeight = 13;

  // Hash 0x1234 and the nonlinear domain are the marks the pass-through tests look for on the
  // output.
  void SetUp() override {
    node.input(0).frame = imageFrame(gpu, kWidth, kHeight, test::pixelsOf(kWidth, kHeight, sample), 0x1234,
                                     ImageDomain::nonlinear);
  }

  // All five setters are called every time, so a parameter set for one case cannot carry over into
  // the next.
  void apply(const Parameters& p) {
    node.setGreen(p.green);
    node.setTemp(p.temp);
    node.setTint(p.tint);
    node.setVibrance(p.vibrance);
    node.setSaturation(p.saturation);
  }

  // The output pixel at (x, y) after evaluating with `p`.
  std::array<float, 4> pixelAfter(const Parameters& p, int x, int y) {
    apply(p);
    node.evaluate();
    const std::vector<float> out = test::outputPixels(node);
    // Pixels are row-major RGBA with kWidth as the stride. For (5, 2) the index is (2 * 19 + 5) *
    // 4 = 172.
    const size_t i = (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4;
    return {out[i], out[i + 1], out[i + 2], out[i + 3]};
  }

  GpuContext& gpu = test::gpu();
  NodeAdjustments node{gpu};
};

TEST_F(NodeAdjustmentsTest, ANeutralNodePassesItsInputThrough) {
  // Counts GPU submits from here on; a neutral evaluation must submit none.
  test::SubmitCounter submits(gpu);
  EXPECT_TRUE(node.neutral());
  node.evaluate();
  const Frame& out = node.output(0).frame;
  EXPECT_EQ(out.hash, 0x1234u);
  // Compares image identity: the output shares the input's image rather than holding a copy.
  EXPECT_EQ(out.image.image(), node.input(0).frame.image.image());
  EXPECT_EQ(out.domain, ImageDomain::nonlinear);
  EXPECT_EQ(node.output(0).domains, ImageDomain::nonlinear);
  EXPECT_FALSE(node.workImage());
  EXPECT_EQ(submits.take(), 0);

  // Back to neutral after work: the input again, and the work image goes.
  node.setSaturation(2);
  node.evaluate();
  EXPECT_TRUE(node.workImage());
  node.setSaturation(1);
  node.evaluate();
  EXPECT_EQ(node.output(0).frame.image.image(), node.input(0).frame.image.image());
  EXPECT_FALSE(node.workImage());
}

TEST_F(NodeAdjustmentsTest, NeutralWithinOneMillionth) {
  // 5e-7 away from 1 is inside the one-millionth tolerance and counts as neutral; 1e-5 away is
  // outside it. Green at 2e-6 is outside it too.
  node.setSaturation(1.0000005f);
  EXPECT_TRUE(node.neutral());
  node.setSaturation(1.00001f);
  EXPECT_FALSE(node.neutral());
  node.setSaturation(1);
  node.setGreen(2e-6f);
  EXPECT_FALSE(node.neutral());
}

TEST_F(NodeAdjustmentsTest, SettersClampAndMarkOnlyChanges) {
  struct Case {
    void (NodeAdjustments::*set)(float);
    float (NodeAdjustments::*get)() const;
    float value;
    float stored;
    bool dirty;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each row reads: setter, getter, value passed, value stored, whether the flag was raised. The
  // rows show the ranges green [0, 1], temp [-1, 1] and saturation [0, 10], and show that
  // infinities are ignored. A value that clamps to what is already stored (green -1 becoming 0)
  // raises no flag.
  const Case cases[] = {
      {&NodeAdjustments::setGreen, &NodeAdjustments::green, 2, 1, true},
      {&NodeAdjustments::setGreen, &NodeAdjustments::green, -1, 0, false},
      {&NodeAdjustments::setTemp, &NodeAdjustments::temp, -3, -1, true},
      {&NodeAdjustments::setTint, &NodeAdjustments::tint, 0.25f, 0.25f, true},
      {&NodeAdjustments::setVibrance, &NodeAdjustments::vibrance, inf, 0, false},
      {&NodeAdjustments::setSaturation, &NodeAdjustments::saturation, 11, 10, true},
      {&NodeAdjustments::setSaturation, &NodeAdjustments::saturation, 1, 1, false},
      {&NodeAdjustments::setSaturation, &NodeAdjustments::saturation, -inf, 1, false},
      {&NodeAdjustments::setSaturation, &NodeAdjustments::saturation, -2, 0, true},
  };
  for (const Case& c : cases) {
    // A fresh node per case means the dirty flag reflects only this case's set.
    NodeAdjustments fresh(gpu);
    (fresh.*c.set)(c.value);
    EXPECT_EQ((fresh.*c.get)(), c.stored) << c.value;
    // takeParametersDirty returns the flag and clears it, so the check below sees only the
    // repeated value and the NaN.
    EXPECT_EQ(fresh.takeParametersDirty(), c.dirty) << c.value;
    // The same value again changes nothing; a NaN is ignored.
    (fresh.*c.set)(c.value);
    (fresh.*c.set)(nan);
    EXPECT_FALSE(fresh.takeParametersDirty());
    EXPECT_EQ((fresh.*c.get)(), c.stored);
  }
}

TEST_F(NodeAdjustmentsTest, SettingsRoundTrip) {
  // Every value is an exact binary fraction, so the serialized text can be compared character for
  // character. The keys come out in parameter order.
  apply({0.25f, -0.5f, 0.75f, 0.125f, 2.5f});
  const json::value written = node.writeSettings();
  EXPECT_STREQ(written.to_string(json::serialize_options{.pretty = false}),
               R"({"green":0.25,"temp":-0.5,"tint":0.75,"vibrance":0.125,"saturation":2.5})");

  NodeAdjustments copy(gpu);
  copy.readSettings(written);
  EXPECT_EQ(copy.writeSettings(), written);
  // Reading values that differ from the defaults raises the dirty flag, just as the setters do.
  EXPECT_TRUE(copy.takeParametersDirty());

  // A null value changes nothing.
  copy.readSettings(json::value());
  EXPECT_EQ(copy.writeSettings(), written);
  EXPECT_FALSE(copy.takeParametersDirty());

  // Integers count as numbers.
  json::value integers(json::type::object);
  integers("saturation") = 3;
  copy.readSettings(integers);
  EXPECT_EQ(copy.saturation(), 3.0f);

  // A value that is neither null nor an object throws instead of being ignored.
  EXPECT_EQ(errorOf([&] { copy.readSettings(json::value("x")); }), "adjustments settings must be an object");
}

TEST_F(NodeAdjustmentsTest, AChangedParameterRehashesAndRunsAgainAnUnchangedOneDoesNot) {
  test::SubmitCounter submits(gpu);
  node.setVibrance(0.3f);
  node.evaluate();
  const uint64_t first = node.output(0).frame.hash;
  // The result hash is derived from the input hash and the parameters, so it differs from the
  // input's 0x1234.
  EXPECT_EQ(first, node.resultHash(0x1234));
  EXPECT_NE(first, 0x1234u);
  EXPECT_GT(submits.take(), 0);
  const Image* work = node.workImage().image();
  EXPECT_EQ(node.output(0).frame.image.image(), work);

  // Nothing changed, so the previous result stands and no GPU work is submitted.
  node.evaluate();
  EXPECT_EQ(submits.take(), 0);

  // Even a 0.01 change rehashes and reruns, and it writes into the same work image.
  node.setVibrance(0.31f);
  node.evaluate();
  EXPECT_NE(node.output(0).frame.hash, first);
  EXPECT_GT(submits.take(), 0);
  EXPECT_EQ(node.workImage().image(), work) << "the work image is kept between evaluations";
  EXPECT_EQ(node.output(0).frame.domain, ImageDomain::nonlinear);
  EXPECT_EQ(node.output(0).domains, ImageDomain::nonlinear);

  // Disabled: the input again.
  node.setEnabled(false);
  node.evaluate();
  EXPECT_EQ(node.output(0).frame.hash, 0x1234u);
}

TEST_F(NodeAdjustmentsTest, PassMatchesTheHostArithmetic) {
  // The first seven cases each push one parameter to an extreme, including saturation 0 and 10.
  // The last case combines all five.
  const Parameters cases[] = {
      {1, 0, 0, 0, 1},     {0, 1, 0, 0, 1},          {0, 0, -1, 0, 1},       {0, 0, 0, 0.8f, 1},
      {0, 0, 0, -1, 1},    {0, 0, 0, 0, 0},          {0, 0, 0, 0, 10},       {0.3f, -0.4f, 0.2f, 0.5f, 1.7f},
  };
  const std::vector<float> input = test::pixelsOf(kWidth, kHeight, sample);
  for (const Parameters& p : cases) {
    apply(p);
    node.evaluate();
    const std::vector<float> out = test::outputPixels(node);
    ASSERT_EQ(out.size(), input.size());
    for (size_t i = 0; i < out.size(); i += 4) {
      const std::array<float, 4> want = adjusted({input[i], input[i + 1], input[i + 2], input[i + 3]}, p);
      for (size_t c = 0; c < 4; ++c)
        ASSERT_NEAR(out[i + c], want[c], 2e-6f * std::max(1.0f, std::fabs(want[c])))
            << "pixel " << i / 4 << " channel " << c << " green " << p.green << " temp " << p.temp;
    }
  }
}

TEST_F(NodeAdjustmentsTest, EachParameterMovesAColorTheExpectedWay) {
  // A muted green-cast pixel: sample(5, 2) = (0.6, 0.76, 0.1).
  const std::array<float, 4> before = sample(5, 2);
  // The spread of the channels (max minus min) stands in for how saturated a pixel is.
  auto spread = [](const std::array<float, 4>& c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); };

  // green = 0.8 takes green from 0.76 to 0.432 (worked in `adjusted`).
  EXPECT_LT(pixelAfter({0.8f, 0, 0, 0, 1}, 5, 2)[1], before[1]) << "SCNR lowers green";
  const auto warm = pixelAfter({0, 0.6f, 0, 0, 1}, 5, 2);
  EXPECT_GT(warm[0], before[0]);
  EXPECT_LT(warm[2], before[2]);
  EXPECT_LT(pixelAfter({0, 0, 0.6f, 0, 1}, 5, 2)[1], before[1]) << "tint toward magenta lowers green";
  EXPECT_GT(pixelAfter({0, 0, -0.6f, 0, 1}, 5, 2)[1], before[1]);
  EXPECT_GT(spread(pixelAfter({0, 0, 0, 0.7f, 1}, 5, 2)), spread(before));
  EXPECT_LT(spread(pixelAfter({0, 0, 0, -0.7f, 1}, 5, 2)), spread(before));
  EXPECT_GT(spread(pixelAfter({0, 0, 0, 0, 1.5f}, 5, 2)), spread(before));

  // With saturation 0 every channel becomes luma + diff * 0, which is luma exactly, so an exact
  // equality holds.
  const auto grey = pixelAfter({0, 0, 0, 0, 0}, 5, 2);
  EXPECT_EQ(grey[0], grey[1]);
  EXPECT_EQ(grey[1], grey[2]);
  EXPECT_EQ(grey[3], before[3]) << "alpha passes through";
}

}  // namespace
}  // namespace kelvo

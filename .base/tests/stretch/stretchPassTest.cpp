// The GPU pass "stretch" against the host's stretch::map, value for value, on a noisy
// ramp that reaches below the black and above the white points: the three curves with
// several parameter sets each, run in chunks of one work-group row. A misnamed or
// misordered uniform, or a curve the shader transcribes differently, shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gpu/computeDispatch.h"
#include "gpu/gpuChunks.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "stretch/stretchTone.h"
#include "stretch/stretchUniforms.h"

namespace kelvo::stretch {
namespace {

constexpr int kW = 67;
constexpr int kH = 29;
constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;

// From -0.1 to 1.2 across, the channels apart by a little, with noise.
std::vector<float> noisyRamp() {
  // A fixed seed keeps the noise identical on every run, so a failing value index points at the
  // same input each time.
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> pixels(size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      float* p = &pixels[(size_t(y) * kW + x) * 4];
      // The ramp starts at -0.1 at x = 0 and climbs 1.3 over the width, plus a hundredth of a
      // column per row. At x = 66 and y = 28 that is -0.1 + 1.3 * 66.28 / 66, about 1.206. Both
      // clipped ends are therefore exercised.
      const float ramp = -0.1f + 1.3f * (x + y * 0.01f) / (kW - 1);
      p[0] = ramp + noise(random);
      p[1] = ramp * 0.9f + noise(random);
      p[2] = ramp * 1.1f + noise(random);
      // Alpha varies by row only, from 0.25 up to just under 0.75; the comparison below expects it
      // to come through untouched.
      p[3] = 0.25f + 0.5f * y / kH;
    }
  }
  return pixels;
}

struct Case {
  const char* name;
  Settings settings;
};

Settings mtf(float black, float midtone, float white) {
  Settings s;
  s.mode = kModeMtf;
  // The comma operator chains the three assignments in one statement.
  s.black = black, s.midtone = midtone, s.white = white;
  return s;
}

Settings asinhOf(float black, float white, float stretch, float midtone) {
  Settings s;
  s.mode = kModeAsinh;
  s.asinhBlack = black, s.asinhWhite = white, s.asinhStretch = stretch, s.asinhMidtone = midtone;
  return s;
}

Settings ghsOf(float D, float b, float LP, float SP, float HP, float black = 0, float white = 1) {
  Settings s;
  s.mode = kModeGhs;
  s.ghsStretch = D, s.ghsLocal = b, s.ghsLowProtect = LP, s.ghsSymmetry = SP, s.ghsHighProtect = HP;
  s.ghsBlack = black, s.ghsWhite = white;
  return s;
}

// Every other mode's parameters are set too, so a pass reading the wrong ones differs.
Settings withOthersSet(Settings s) {
  // The filler values are far from the identity and disagree with each case's own values, for
  // instance a white below the black for MTF. A pass that read another mode's uniforms would
  // produce visibly different output.
  if (s.mode != kModeMtf) s.black = 0.3f, s.midtone = 0.9f, s.white = 0.4f;
  if (s.mode != kModeAsinh) s.asinhBlack = 0.2f, s.asinhWhite = 0.3f, s.asinhStretch = 3000, s.asinhMidtone = 0.1f;
  if (s.mode != kModeGhs) s.ghsBlack = 0.25f, s.ghsWhite = 0.35f, s.ghsStretch = 12, s.ghsLocal = -2;
  return s;
}

// Besides typical settings, the cases include degenerate ones: equal or swapped MTF points, a
// local intensity next to the log and exp branch thresholds, and strengths at both ends of the
// clamp.
const Case kCases[] = {
    {"mtf identity", mtf(0, 0.5f, 1)},
    {"mtf dark sky", mtf(0.05f, 0.08f, 0.9f)},
    {"mtf bright midtone", mtf(-0.1f, 0.85f, 1.1f)},
    {"mtf equal points", mtf(0.4f, 0.3f, 0.4f)},
    {"mtf white below black", mtf(0.6f, 0.3f, 0.2f)},
    {"asinh weakest", asinhOf(0, 1, 1, 0.5f)},
    {"asinh strongest with midtone", asinhOf(0.02f, 0.95f, 5000, 0.3f)},
    {"asinh default factor", asinhOf(0.01f, 0.7f, 50, 0.5f)},
    {"ghs log branch", ghsOf(5, -1, 0, 0.2f, 1)},
    {"ghs exp branch", ghsOf(3, 0, 0.05f, 0.3f, 0.9f)},
    {"ghs small negative b", ghsOf(3, -5e-5f, 0.05f, 0.3f, 0.9f)},
    {"ghs power b 4", ghsOf(8, 4, 0, 0.1f, 0.85f, 0.02f, 0.95f)},
    {"ghs power b -3", ghsOf(2, -3, 0.1f, 0.4f, 0.7f)},
    {"ghs b 15 strength 20", ghsOf(20, 15, 0, 0.05f, 1)},
    {"ghs b -5 strength 1e-5", ghsOf(1e-5f, -5, 0, 0.5f, 1)},
    {"ghs tiny strength", ghsOf(1e-7f, 2, 0, 0.3f, 1)},
    {"ghs zero strength", ghsOf(0, 2, 0, 0.3f, 1)},
    // Out of order: the record clamps them, and the pass must use the clamped ones.
    {"ghs unordered bounds", ghsOf(6, 1, 0.5f, 0.3f, 0.2f)},
};

struct StretchPassTest : ::testing::TestWithParam<Case> {
  GpuContext& context = test::gpu();
};

TEST_P(StretchPassTest, MatchesTheHostPerValue) {
  const std::vector<float> pixels = noisyRamp();
  Image input(context, kW, kH, kRGBA);
  Image output(context, kW, kH, kRGBA);
  input.upload(pixels.data());
  // The host's map and the uniforms are both fed from this one Tone. Any mismatch can therefore
  // only come from how the shader reads or evaluates it.
  const Tone tone = toneOf(withOthersSet(GetParam().settings));

  const std::shared_ptr<Shader> shader = Shader::create(context, "stretch");
  GpuChunkState chunks{1, 0.25};
  ComputeDispatch pass(context, *shader);
  pass.read("u_image", input).write("u_result", output);
  setUniforms(pass, tone);
  // The group counts round up: 67 columns need 5 groups of 16 and 29 rows need 2. The last groups
  // in each direction reach past the image, so partial groups are compared too.
  ASSERT_TRUE(pass.submitChunks((kW + 15) / 16, (kH + 15) / 16, chunks));

  const std::vector<float> got = test::readBack(output);
  for (size_t i = 0; i < got.size(); ++i) {
    // Every fourth float is alpha, which must equal the input. The colour channels go through map
    // one value at a time.
    const float want = i % 4 == 3 ? pixels[i] : map(pixels[i], tone);
    ASSERT_NEAR(got[i], want, 1e-5f) << "value " << i << " of " << pixels[i];
  }
}

// Test names may hold only letters, digits and underscores, so each other character becomes '_'.
// For example, "mtf dark sky" becomes mtf_dark_sky.
INSTANTIATE_TEST_SUITE_P(Curves, StretchPassTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

TEST(StretchPass, ValuesThatAreNotNumbersMapIntoTheRange) {
  GpuContext& context = test::gpu();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // There are two pixels. The first is (NaN, +inf, -inf, 1); the second is (0.5, NaN, 0.2, 1). The
  // checks below look at the non-finite slots 0, 1, 2 and 5.
  const std::vector<float> pixels = {nan, inf, -inf, 1, 0.5f, nan, 0.2f, 1};
  Image input(context, 2, 1, kRGBA);
  Image output(context, 2, 1, kRGBA);
  input.upload(pixels.data());
  const std::shared_ptr<Shader> shader = Shader::create(context, "stretch");
  for (const Settings& s : {mtf(0, 0.2f, 1), asinhOf(0, 1, 100, 0.4f), ghsOf(4, 2, 0, 0.2f, 1)}) {
    // The trace tags any failure with the mode number, because the loop runs the same checks for
    // all three curves.
    SCOPED_TRACE(s.mode);
    ComputeDispatch pass(context, *shader);
    pass.read("u_image", input).write("u_result", output);
    setUniforms(pass, toneOf(s));
    pass.over(output).submit();
    const std::vector<float> got = test::readBack(output);
    EXPECT_EQ(got[0], 0.0f);  // NaN
    EXPECT_EQ(got[1], 1.0f);  // +infinity
    EXPECT_EQ(got[2], 0.0f);  // -infinity
    EXPECT_EQ(got[5], 0.0f);  // NaN
  }
}

// The fit's channel maximum: the largest color channel, alpha left out, values that
// are not finite as 0.
TEST(StretchPass, RgbMaxTakesTheLargestColorChannel) {
  GpuContext& context = test::gpu();
  std::vector<float> pixels = noisyRamp();
  // These set pixel 3's red to NaN, pixel 8's blue to infinity and pixel 9's alpha to 50. The
  // first two must count as 0, and the third must not win.
  pixels[4 * 3 + 0] = std::numeric_limits<float>::quiet_NaN();
  pixels[4 * 8 + 2] = std::numeric_limits<float>::infinity();
  pixels[4 * 9 + 3] = 50;  // alpha is no color
  Image input(context, kW, kH, kRGBA);
  // The output has a single float channel, so readback index i is pixel i, matching the pixels[i *
  // 4] lookup below.
  Image output(context, kW, kH, VK_FORMAT_R32_SFLOAT);
  input.upload(pixels.data());
  const std::shared_ptr<Shader> shader = Shader::create(context, "rgbMax");
  ComputeDispatch(context, *shader).read("u_image", input).write("u_out", output).over(output).submit();
  const std::vector<float> got = test::readBack(output);
  auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
  for (size_t i = 0; i < got.size(); ++i) {
    const float* p = &pixels[i * 4];
    // The expected value takes the largest of red, green and blue after mapping non-finite values
    // to 0. The 50 in pixel 9's alpha must therefore not appear.
    EXPECT_EQ(got[i], std::max({finite(p[0]), finite(p[1]), finite(p[2])})) << "pixel " << i;
  }
}

}  // namespace
}  // namespace kelvo::stretch

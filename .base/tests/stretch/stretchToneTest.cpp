// The per-value mapping a stretch pass reproduces: normalisation by the mode's points,
// each mode's curve, and how settings a pass cannot use safely are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "stretch/stretchAsinh.h"
#include "stretch/stretchMTF.h"
#include "stretch/stretchTone.h"

namespace kelvo::stretch {
namespace {

// NaN and infinity stand for settings that cannot be used as they are, which toneOf must replace.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(StretchTone, DefaultsAreTheIdentity) {
  // Default settings only clamp: -0.5 maps to 0, 3.0 to 1, and values inside [0, 1] are unchanged.
  const Tone tone = toneOf(Settings{});
  for (const float v : {-0.5f, 0.0f, 0.2f, 0.7f, 1.0f, 3.0f}) {
    EXPECT_EQ(map(v, tone), std::min(std::max(v, 0.0f), 1.0f)) << v;
  }
}

TEST(StretchTone, EachModeUsesItsOwnPointsAndCurve) {
  Settings s;
  s.black = 0.1f, s.white = 0.6f, s.midtone = 0.2f;
  s.asinhBlack = 0.05f, s.asinhWhite = 0.8f, s.asinhStretch = 200, s.asinhMidtone = 0.4f;
  s.ghsBlack = 0.02f, s.ghsWhite = 0.9f, s.ghsStretch = 4, s.ghsLocal = 2, s.ghsSymmetry = 0.1f;
  // Each mode normalises by its own black and white. Under MTF, v = 0.35 becomes (0.35 - 0.1) /
  // 0.5 = 0.5 before the curve.
  for (const float v : {0.03f, 0.12f, 0.35f, 0.7f, 0.95f}) {
    s.mode = kModeMtf;
    EXPECT_FLOAT_EQ(map(v, toneOf(s)), mtf::curve((v - 0.1f) / 0.5f, 0.2f));
    s.mode = kModeAsinh;
    // The asinh result is capped at 1, then passed through the midtone transfer with asinhMidtone.
    const float a = std::min(asinh::curve((v - 0.05f) / 0.75f, 200), 1.0f);
    EXPECT_FLOAT_EQ(map(v, toneOf(s)), mtf::curve(a, 0.4f));
    s.mode = kModeGhs;
    EXPECT_FLOAT_EQ(map(v, toneOf(s)), ghs::curve((v - 0.02f) / 0.88f, 4, 2, 0, 0.1f, 1));
  }
}

// When black equals white, the mapping is a step: values at or below the point give 0, values
// above give 1.
TEST(StretchTone, EqualPointsThresholdInsteadOfDividingByZero) {
  for (const int32_t mode : {kModeMtf, kModeAsinh, kModeGhs}) {
    Settings s;
    s.mode = mode;
    s.black = s.white = s.asinhBlack = s.asinhWhite = s.ghsBlack = s.ghsWhite = 0.4f;
    const Tone tone = toneOf(s);
    EXPECT_EQ(map(0.3f, tone), 0.0f) << mode;
    EXPECT_EQ(map(0.4f, tone), 0.0f) << mode;
    EXPECT_EQ(map(0.5f, tone), 1.0f) << mode;
  }
}

// Mode 7 falls back to MTF. NaN black and infinite white both become 0, a midtone of 1.5 is
// clamped to 1, -inf becomes 0, and a NaN GHS stretch gives a D of 0.
TEST(StretchTone, SettingsAPassCannotUseAreMended) {
  Settings s;
  s.mode = 7;
  s.black = kNaN;
  s.white = kInf;
  s.midtone = 1.5f;
  s.asinhMidtone = -kInf;
  s.ghsStretch = kNaN;
  s.ghsSymmetry = 0.6f;
  s.ghsHighProtect = 0.3f;
  const Tone tone = toneOf(s);
  EXPECT_EQ(tone.settings.mode, kModeMtf);
  EXPECT_EQ(tone.settings.black, 0.0f);
  EXPECT_EQ(tone.settings.white, 0.0f);
  EXPECT_EQ(tone.settings.midtone, 1.0f);       // a midtone above 1 puts a pole inside the curve
  EXPECT_EQ(tone.settings.asinhMidtone, 0.0f);  // missing
  EXPECT_EQ(tone.ghs.D, 0.0f);
  // The bounds the pass receives are the ones the record was made with.
  EXPECT_EQ(tone.settings.ghsSymmetry, 0.6f);
  // A high-protect point below the symmetry point is raised to it, so 0.3 becomes 0.6, and the GHS
  // parameters carry the same value.
  EXPECT_EQ(tone.settings.ghsHighProtect, 0.6f);
  EXPECT_EQ(tone.ghs.HP, 0.6f);
  // In every mode, out-of-range midtones and NaN white points must still map into [0, 1].
  for (const int32_t mode : {kModeMtf, kModeAsinh, kModeGhs}) {
    Settings m = s;
    m.mode = mode;
    m.midtone = m.asinhMidtone = 1.7f;
    m.asinhWhite = m.ghsWhite = kNaN;
    const Tone t = toneOf(m);
    // Inputs run from -0.2 to 1.2 in steps of 0.1, past both ends of the unit range.
    for (int i = -2; i <= 12; ++i) {
      const float y = map(i / 10.0f, t);
      EXPECT_TRUE(y >= 0 && y <= 1) << "mode " << mode << " at " << i / 10.0f << ": " << y;
    }
  }
}

}  // namespace
}  // namespace kelvo::stretch

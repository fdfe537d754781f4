// The automatic fit from measured statistics: where it brings the background for each
// curve, how it declines (flat image, failed measurement, unsolvable levels, a fit that
// would show the sky black) without touching the settings, and the log lines it writes.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "logCapture.h"
#include "stretch/stretchAuto.h"
#include "stretch/stretchTone.h"

namespace kelvo::stretch {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// What the measurements of one image report. The level's spread between cells is a
// small fraction of the pixel noise, as on a real sky.
struct Measured {
  const char* what;
  LumaRange luma;
  float level, noise, maxWB, whiteP;

  BackgroundStats background() const {
    BackgroundStats stats;
    stats.ok = true;
    stats.red = stats.green = stats.blue = level;
    stats.noise = noise;
    stats.level = level;
    stats.spread = noise / 50;
    return stats;
  }
};

// Skies with stars, whose background lies between 0.025 and 0.18 of the solved range.
constexpr Measured kSkies[] = {
    {"bright sky", {0.06f, 1, 0.1f}, 0.1f, 0.005f, 1, 0.4f},
    {"dark sky", {0.01f, 0.9f, 0.02f}, 0.02f, 0.004f, 1, 0.2f},
    {"faint stars", {0.045f, 0.3f, 0.05f}, 0.05f, 0.002f, 0.32f, 0.12f},
};

// Frames in ADU: a float star field (background 290 over a range to 60000) and a
// 32-bit flat (no stars, its level in the middle of the range), a sky at 0 ADU with
// negative noise, and a 16-bit frame's quiet sky against a saturated star.
constexpr Measured kAduFrames[] = {
    {"float star field", {250, 60000, 291}, 290, 9, 62000, 2400},
    {"32-bit flat", {27500, 31800, 29650}, 29641, 172, 31900, 30400},
    {"sky at zero", {-2725, 6435, 3}, 2, 6, 6435, 300},
    {"quiet 16-bit sky", {2762, 65535, 2773}, 2772, 2.3f, 65535, 3727},
};

bool same(const Settings& a, const Settings& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(StretchAuto, MtfBringsTheBackgroundToAQuarter) {
  for (const Measured& m : kSkies) {
    Settings settings;
    ASSERT_TRUE(fitAuto(settings, m.luma, m.background(), m.maxWB, m.whiteP)) << m.what;
    EXPECT_NEAR(map(m.level, toneOf(settings)), 0.25f, 0.01f) << m.what;
    EXPECT_GE(settings.white, 0.1f);
    EXPECT_LE(settings.white, 1.0f);
  }
}

// The pixel noise, not the level's spread (50 times smaller here), sets the black
// point; one set from the spread sits inside the noise and leaves the sky near black.
TEST(StretchAuto, TheBlackPointKeepsTwoNoiseDeviationsBelowTheSky) {
  const Measured sky{"sky", {0.04f, 1, 0.05f}, 0.05f, 0.002f, 1, 0.09f};
  Settings settings;
  ASSERT_TRUE(fitAuto(settings, sky.luma, sky.background(), sky.maxWB, sky.whiteP));
  EXPECT_FLOAT_EQ(settings.black, 0.046f);
  EXPECT_NEAR(map(sky.level, toneOf(settings)), 0.25f, 1e-4f);

  settings.mode = kModeGhs;
  ASSERT_TRUE(fitAuto(settings, sky.luma, sky.background(), sky.maxWB, sky.whiteP));
  EXPECT_FLOAT_EQ(settings.ghsBlack, 0.046f);
  // The background sits 2 / (2 + 0.1 x 0.954 / 0.002) of the way to white, above the
  // lowest symmetry point: the symmetry point is the background.
  const float bgNorm = 0.004f / (0.1f * (1 - 0.046f));
  EXPECT_NEAR(settings.ghsSymmetry, bgNorm, 1e-5f);
  EXPECT_NEAR(map(sky.level, toneOf(settings)), ghs::kTargetBackground, 1e-3f);
}

// Backgrounds that wander over the frame (a gradient: the darkest quarter at 0.06, the
// whole frame's median at 0.1, their variation 0.02, 10 times the pixel noise): the
// black point keeps two variations below the frame's median and the MTF brings that
// median to a quarter. A faint frame whose white point is raised to 0.1 (a 16-bit plate
// reaching 0.016) still has its sky at a quarter.
TEST(StretchAuto, MtfBringsTheFramesTypicalBackgroundToAQuarter) {
  const struct {
    const char* what;
    Measured measured;
    float median, variation, black;
  } cases[] = {
      {"gradient", {"", {0.01f, 1, 0.1f}, 0.06f, 0.002f, 1, 0.4f}, 0.1f, 0.02f, 0.02f},
      {"faint plate", {"", {0, 0.016f, 0.0038f}, 0.0036f, 1e-4f, 0.016f, 0.012f}, 0, 0, 0.0034f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BackgroundStats background = c.measured.background();
    background.median = c.median;
    background.variation = c.variation;
    Settings settings;
    ASSERT_TRUE(fitAuto(settings, c.measured.luma, background, c.measured.maxWB, c.measured.whiteP));
    EXPECT_NEAR(settings.black, c.black, 1e-6f);
    EXPECT_NEAR(map(typicalLevel(background), toneOf(settings)), 0.25f, 1e-3f);
  }
}

// In ADU the unit range's limits mean nothing: every curve is fitted on the frame's
// luminance range taken to [0, 1], where its points are, so white stays above black
// and the MTF brings the sky to a quarter.
TEST(StretchAuto, FramesInAduAreFittedOnTheirRange) {
  for (const int32_t mode : {kModeMtf, kModeAsinh, kModeGhs}) {
    for (const Measured& m : kAduFrames) {
      SCOPED_TRACE(testing::Message() << m.what << " mode " << mode);
      Settings settings;
      settings.mode = mode;
      const UnitRange range = UnitRange::of(ValueScale::Camera, m.luma.min, m.luma.max);
      ASSERT_TRUE(fitAuto(settings, m.luma, m.background(), m.maxWB, m.whiteP, range));
      const float black = range.fromUnit(blackOf(settings));
      const float white = range.fromUnit(whiteOf(settings));
      EXPECT_LT(black, m.level);
      EXPECT_GT(white, m.level);
      EXPECT_LE(white, m.maxWB);
      const float sky = map(m.level, toneOf(settings, range));
      if (mode == kModeMtf) {
        // The white point held to the luminance maximum moves the flat's sky a little.
        EXPECT_NEAR(sky, 0.25f, 0.01f);
        EXPECT_LE(white, m.luma.max);
      } else {
        EXPECT_GT(sky, 0.005f);
        EXPECT_LT(sky, 0.25f);
      }
    }
  }
}

TEST(StretchAuto, GhsBringsTheBackgroundToTheTarget) {
  for (const Measured& m : kSkies) {
    Settings settings;
    settings.mode = kModeGhs;
    ASSERT_TRUE(fitAuto(settings, m.luma, m.background(), m.maxWB, m.whiteP)) << m.what;
    EXPECT_NEAR(map(m.level, toneOf(settings)), 0.18f, 0.01f) << m.what;
    EXPECT_EQ(settings.ghsLocal, 4.0f);
    EXPECT_EQ(settings.ghsLowProtect, 0.0f);
    EXPECT_GE(settings.ghsHighProtect, 0.85f);
  }
}

TEST(StretchAuto, AsinhFitsOnlyItsOwnParameters) {
  const Measured& m = kSkies[0];
  Settings settings;
  settings.mode = kModeAsinh;
  settings.asinhMidtone = 0.3f;
  Settings expected = settings;
  ASSERT_TRUE(fitAuto(settings, m.luma, m.background(), m.maxWB, m.whiteP));
  EXPECT_EQ(settings.asinhMidtone, 0.5f);
  EXPECT_GT(settings.asinhStretch, 1.0f);
  EXPECT_LT(settings.asinhBlack, m.level);
  // A stretch lifts the background, yet not past the midtones.
  const float y = map(m.level, toneOf(settings));
  EXPECT_GT(y, (m.level - settings.asinhBlack) / (settings.asinhWhite - settings.asinhBlack));
  EXPECT_LT(y, 0.5f);
  expected.asinhBlack = settings.asinhBlack;
  expected.asinhWhite = settings.asinhWhite;
  expected.asinhStretch = settings.asinhStretch;
  expected.asinhMidtone = settings.asinhMidtone;
  EXPECT_TRUE(same(settings, expected));
}

TEST(StretchAuto, DeclinesWithoutTouchingTheSettings) {
  const struct {
    const char* what;
    LumaRange luma;
    BackgroundStats background;
    float whiteP;
    const char* line;
  } cases[] = {
      {"flat image", {0.1f, 0.1f, 0.1f}, kSkies[0].background(), 0.1f,
       "<WARNING> [stretch] auto skipped: range=0 min=0.100000 max=0.100000 median=0.100000 bgOk=1"},
      {"failed measurement", {0, 1, 0.1f}, BackgroundStats{}, 0.5f,
       "<WARNING> [stretch] auto skipped: range=1 min=0.000000 max=1.000000 median=0.100000 bgOk=0"},
      {"NaN luminance", {kNaN, 1, 0.1f}, kSkies[0].background(), 0.5f,
       "<WARNING> [stretch] auto skipped: range=nan min=nan max=1.000000 median=0.100000 bgOk=1"},
      {"NaN percentile", {0, 1, 0.1f}, kSkies[0].background(), kNaN,
       "<WARNING> [stretch] auto skipped: solve failed | min=0.000000 maxL=1.000000 maxWB=1.000000 "
       "whiteP=nan bg=0.100000 sigma=0.005000"},
  };
  for (const int32_t mode : {kModeMtf, kModeAsinh, kModeGhs}) {
    for (const auto& c : cases) {
      test::LogCapture log;
      Settings settings;
      settings.mode = mode;
      settings.black = 0.01f;
      settings.ghsStretch = 3;
      const Settings before = settings;
      EXPECT_FALSE(fitAuto(settings, c.luma, c.background, 1, c.whiteP)) << c.what;
      EXPECT_TRUE(same(settings, before)) << c.what;
      EXPECT_EQ(log.count(c.line), 1) << c.what << "\n" << log.text();
    }
  }
}

// What a frame in [0, 1] with one calibration spike of 1e8 measured when its range
// took the spike in: every curve's fit left its sky, noise and all, in the first 8-bit
// code, and was reported. No fit is reported now, and the settings stay.
TEST(StretchAuto, DeclinesAFitThatLeavesTheSkyBlack) {
  BackgroundStats background;
  background.ok = true;
  background.level = background.red = background.green = background.blue = 1.5e-3f;
  background.noise = 1e-4f;
  background.spread = 2e-6f;
  for (const int32_t mode : {kModeMtf, kModeAsinh, kModeGhs}) {
    test::LogCapture log;
    Settings settings;
    settings.mode = mode;
    const Settings before = settings;
    EXPECT_FALSE(fitAuto(settings, {-4.9e-5f, 1e8f, 1.5e-3f}, background, 1e8f, 9.8e4f,
                         UnitRange::of(ValueScale::Camera, -4.9e-5f, 1e8f)))
        << mode;
    EXPECT_TRUE(same(settings, before)) << mode;
    EXPECT_EQ(log.count("<WARNING> [stretch] auto skipped: the fit leaves the sky black or white"), 1)
        << log.text();
  }
}

TEST(StretchAuto, LogsWhatItFitted) {
  // Levels of the worked example: black 0.08, white 0.5, background at 0.02 / 0.42.
  const LumaRange luma{0, 1, 0.1f};
  BackgroundStats background = kSkies[0].background();
  background.noise = 0.01f;
  // The solved factor and strength are left out of the pinned text.
  const struct {
    int32_t mode;
    const char* head;
    const char* tail;
  } cases[] = {
      {kModeMtf,
       "[stretch] auto MTF | bg=0.100000 sigma=0.010000 black=0.080000 white=0.500000 bgNorm=0.047619 "
       "target=0.250 mid=0.130435",
       ""},
      {kModeAsinh,
       "[stretch] auto Asinh | bg=0.100000 sigma=0.010000 black=0.080000 white=0.500000 bgNorm=0.047619 "
       "target=0.040000 asinh=",
       ""},
      {kModeGhs,
       "[stretch] auto GHS | bg=0.100000 sigma=0.010000 black=0.080000 white=0.500000 target=0.180 strength=",
       " b=4.000 sp=0.047619 hp=0.850"},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    Settings settings;
    settings.mode = c.mode;
    ASSERT_TRUE(fitAuto(settings, luma, background, 1, 0.5f));
    EXPECT_EQ(log.count(c.head), 1) << log.text();
    if (*c.tail != '\0') {
      EXPECT_EQ(log.count(c.tail), 1) << log.text();
    }
  }
}

}  // namespace
}  // namespace kelvo::stretch

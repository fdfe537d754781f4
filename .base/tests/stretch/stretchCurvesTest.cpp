// The MTF and asinh curves, their inverses and solvers, the levels solver and the
// MTF and asinh fits, on the edge cases and worked examples of their contracts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "stretch/stretchAsinh.h"
#include "stretch/stretchLevels.h"
#include "stretch/stretchMTF.h"

namespace kelvo::stretch {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(StretchMtf, CurveIdentities) {
  for (const float m : {0.001f, 0.05f, 0.2f, 0.5f, 0.73f, 0.999f}) {
    EXPECT_NEAR(mtf::curve(m, m), 0.5f, 1e-6f) << "m=" << m;
    EXPECT_EQ(mtf::curve(0, m), 0.0f);
    EXPECT_EQ(mtf::curve(1, m), 1.0f);
  }
  for (const float x : {0.0f, 0.01f, 0.3f, 0.99f}) EXPECT_EQ(mtf::curve(x, 0.5f), x);
  EXPECT_EQ(mtf::curve(-1, 0.2f), 0.0f);
  EXPECT_EQ(mtf::curve(2, 0.2f), 1.0f);
  // Rising for every midtone in [0, 1]: the denominator has no zero inside (0, 1).
  for (const float m : {0.0f, 0.1f, 0.9f, 1.0f}) {
    float last = 0;
    for (int i = 1; i < 100; ++i) {
      const float y = mtf::curve(i / 100.0f, m);
      ASSERT_TRUE(y >= last && y <= 1) << "m=" << m << " x=" << i / 100.0f;
      last = y;
    }
  }
}

TEST(StretchMtf, InversesReturnTheirArguments) {
  for (const float m : {0.02f, 0.2f, 0.5f, 0.8f}) {
    for (const float x : {0.001f, 0.1f, 0.5f, 0.9f}) {
      EXPECT_NEAR(mtf::inputFor(mtf::curve(x, m), m), x, 2e-6f * std::max(1.0f, x / m)) << m << " " << x;
      const float y = mtf::curve(x, m);
      if (y > 0.001f && y < 0.999f && m > 0.001f) {
        EXPECT_NEAR(mtf::midtoneFor(x, y), m, 1e-5f);
      }
    }
  }
  EXPECT_FLOAT_EQ(mtf::midtoneFor(0.1f, 0.5f), 0.1f);
  EXPECT_EQ(mtf::inputFor(-0.5f, 0.2f), 0.0f);
  EXPECT_EQ(mtf::inputFor(1.5f, 0.2f), 1.0f);
  EXPECT_EQ(mtf::midtoneFor(0, 0.3f), 0.5f);
  EXPECT_EQ(mtf::midtoneFor(1, 0.3f), 0.5f);
  EXPECT_EQ(mtf::midtoneFor(0.5f, 0.0f), 0.999f);  // y held to 0.001
}

TEST(StretchMtf, AutoFitBringsTheBackgroundToAQuarter) {
  Levels levels;
  levels.bgNorm = 0.1f;
  mtf::AutoResult r = mtf::solveAuto(levels);
  EXPECT_NEAR(r.midtone, 0.25f, 1e-6f);
  EXPECT_EQ(r.target, 0.25f);
  EXPECT_NEAR(mtf::curve(0.1f, r.midtone), 0.25f, 1e-6f);

  // A background far below its white point, as in a frame in ADU with bright stars,
  // takes a midtone near 0.006 and still reaches a quarter.
  levels.bgNorm = 0.002f;
  r = mtf::solveAuto(levels);
  EXPECT_NEAR(r.midtone, 0.006f, 1e-4f);
  EXPECT_EQ(r.target, 0.25f);
  EXPECT_NEAR(mtf::curve(0.002f, r.midtone), 0.25f, 1e-5f);
  // Even a background at 1e-5 of the range, a faint sky in ADU below a saturated star.
  levels.bgNorm = 1e-5f;
  EXPECT_NEAR(mtf::curve(1e-5f, mtf::solveAuto(levels).midtone), 0.25f, 1e-5f);
}

TEST(StretchAsinh, Curve) {
  for (const float s : {1e-9f, 1e-6f, 1.0f, 50.0f, 5000.0f}) EXPECT_EQ(asinh::curve(1, s), 1.0f) << s;
  EXPECT_EQ(asinh::curve(0.5f, 1e-9f), asinh::curve(0.5f, 1e-6f));
  EXPECT_EQ(asinh::curve(-0.5f, 50), 0.0f);
  EXPECT_GT(asinh::curve(2, 50), 1.0f);  // not clamped above
  EXPECT_NEAR(asinh::curve(0.1f, 50), std::asinh(5.0) / std::asinh(50.0), 1e-6);
}

TEST(StretchAsinh, StretchForSolvesTheCurve) {
  EXPECT_EQ(asinh::stretchFor(0.1f, 0), 1.0f);
  EXPECT_EQ(asinh::stretchFor(0.1f, 1), 5000.0f);
  EXPECT_EQ(asinh::stretchFor(0, 0.3f), 1.0f);
  EXPECT_EQ(asinh::stretchFor(1, 0.3f), 1.0f);
  for (const float x : {0.001f, 0.05f, 0.3f}) {
    for (const float s : {1.5f, 20.0f, 700.0f}) {
      const float t = asinh::curve(x, s);
      EXPECT_NEAR(asinh::curve(x, asinh::stretchFor(x, t)), t, 1e-5f) << x << " " << s;
    }
  }
}

TEST(StretchAsinh, PercentScale) {
  const struct {
    float percent;
    float stretch;
  } cases[] = {{0, 1}, {100, 5000}, {150, 5000}, {-5, 1}, {kNaN, 1}, {kInf, 1}};
  for (const auto& c : cases) {
    EXPECT_NEAR(asinh::stretchFromUiPercent(c.percent), c.stretch, c.stretch * 1e-5f) << c.percent;
  }
  EXPECT_EQ(asinh::uiPercentFromStretch(0.5f), 0.0f);
  EXPECT_EQ(asinh::uiPercentFromStretch(1e9f), 100.0f);
  EXPECT_EQ(asinh::uiPercentFromStretch(kNaN), 0.0f);
  EXPECT_NEAR(asinh::uiPercentFromStretch(50), 45.93f, 0.01f);
  EXPECT_NEAR(asinh::stretchFromUiPercent(asinh::uiPercentFromStretch(50)), 50.0f, 1e-3f);
}

TEST(StretchAsinh, AutoFit) {
  // A background at 0.024 of the range: the factor that lifts it to 0.04, softened.
  Levels levels;
  levels.ok = true;
  levels.bg = 0.1f;
  levels.black = 0.09f;
  levels.white = 0.5f;
  levels.bgNorm = 0.01f / 0.41f;
  asinh::AutoResult r = asinh::solveAuto(levels);
  EXPECT_EQ(r.midtone, 0.5f);
  EXPECT_EQ(r.target, 0.04f);
  EXPECT_EQ(r.black, 0.09f);
  EXPECT_EQ(r.white, 0.5f);
  // The solved factor brings 0.0244 to 0.04; the fit keeps 60 % of its percent.
  const float solved = asinh::stretchFor(levels.bgNorm, 0.04f);
  const float softened = asinh::stretchFromUiPercent(0.6f * asinh::uiPercentFromStretch(solved));
  EXPECT_NEAR(r.stretch, softened, softened * 1e-3f);
  EXPECT_GT(r.stretch, 1.0f);
  EXPECT_LT(r.stretch, solved);

  // A background below 2e-4 of the range: the black point drops until it sits there.
  levels.bg = 0.09005f;
  levels.bgNorm = 0.00005f / 0.41f;
  levels.min = 0;
  r = asinh::solveAuto(levels);
  EXPECT_NEAR(r.bgNorm, 2e-4f, 1e-5f);
  EXPECT_NEAR((levels.bg - r.black) / (r.white - r.black), 2e-4f, 1e-5f);
  EXPECT_EQ(r.midtone, 0.5f);
  EXPECT_EQ(r.target, 0.04f);
}

TEST(StretchLevels, SolvesTheWorkedExample) {
  const Levels levels = solveLevels(0, 1, 1, 0.5f, 0.1f, 0.01f);
  ASSERT_TRUE(levels.ok);
  EXPECT_FLOAT_EQ(levels.black, 0.08f);
  EXPECT_FLOAT_EQ(levels.white, 0.5f);
  EXPECT_NEAR(levels.bgNorm, 0.02f / 0.42f, 1e-6f);
  EXPECT_EQ(levels.sigma, 0.01f);
  EXPECT_EQ(levels.maxWB, 1.0f);
}

TEST(StretchLevels, BoundsAndRefusals) {
  // The white point is held below the brightest channel value, then kept above black.
  Levels levels = solveLevels(0.05f, 0.2f, 0.2f, 0.15f, 0.1f, 0.01f);
  ASSERT_TRUE(levels.ok);
  EXPECT_FLOAT_EQ(levels.black, 0.08f);
  EXPECT_FLOAT_EQ(levels.white, 0.2f);
  // The black point is held above the luminance minimum.
  levels = solveLevels(0.095f, 0.5f, 0.5f, 0.4f, 0.1f, 0.01f);
  EXPECT_FLOAT_EQ(levels.black, 0.095f);
  // A spread of 0 is floored at 1e-7 (stored as passed).
  levels = solveLevels(0, 1, 1, 0.5f, 0.1f, 0);
  EXPECT_FLOAT_EQ(levels.black, 0.1f - 2e-7f);
  EXPECT_EQ(levels.sigma, 0.0f);

  const struct {
    const char* what;
    float min, maxL, maxWB, whiteP, bg, sigma;
  } refused[] = {
      {"flat", 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.01f},
      {"NaN background", 0, 1, 1, 0.5f, kNaN, 0.01f},
      {"infinite maximum", 0, kInf, kInf, 0.5f, 0.1f, 0.01f},
      {"NaN percentile", 0, 1, 1, kNaN, 0.1f, 0.01f},
  };
  for (const auto& c : refused) {
    levels = solveLevels(c.min, c.maxL, c.maxWB, c.whiteP, c.bg, c.sigma);
    EXPECT_FALSE(levels.ok) << c.what;
    EXPECT_EQ(levels.black, 0.0f) << c.what;
    EXPECT_EQ(levels.white, 1.0f) << c.what;
    EXPECT_EQ(levels.bgNorm, 0.0f) << c.what;
  }
}

}  // namespace
}  // namespace kelvo::stretch

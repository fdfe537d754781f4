// The generalized hyperbolic stretch: the coefficient record's branches and bounds, the
// closed forms it reduces to, and the float evaluation against the curve computed from
// its definition in long double over the whole strength and local-intensity range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "stretch/stretchGHS.h"
#include "stretch/stretchMTF.h"

namespace kelvo::stretch {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using Real = long double;

Real clampReal(Real v, Real lo, Real hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The curve from its definition, in long double: the base function in its plain form
// (no expm1 or log1p), normalised through (0, 0) and (1, 1), tangent lines outside
// [LP, HP]. A local intensity within 1e-4 of 0 takes the exponential form.
Real referenceCurve(float xIn, float DIn, float bIn, float LPIn, float SPIn, float HPIn) {
  const Real x = std::max<Real>(xIn, 0);
  const Real u = std::expm1(clampReal(DIn, 0, 20));
  if (u <= 1e-12L) return x;
  const Real beta = clampReal(bIn, -5, 15);
  const Real lp = clampReal(LPIn, 0, 1);
  const Real sp = std::max(lp, std::min<Real>(SPIn, 1));
  const Real hp = std::max(sp, std::min<Real>(HPIn, 1));
  const bool log = std::fabs(beta + 1) <= 1e-4L;
  const bool exp = !log && std::fabs(beta) <= 1e-4L;
  const auto T = [&](Real t) -> Real {
    if (log) return std::log(1 + u * t);
    if (exp) return 1 - std::exp(-u * t);
    if (beta < 0) return (1 - std::pow(1 - beta * u * t, (1 + beta) / beta)) / (1 + beta);
    return 1 - std::pow(1 + beta * u * t, -1 / beta);
  };
  const auto slope = [&](Real t) -> Real {
    if (log) return u / (1 + u * t);
    if (exp) return u * std::exp(-u * t);
    if (beta < 0) return u * std::pow(1 - beta * u * t, 1 / beta);
    return u * std::pow(1 + beta * u * t, -(1 + beta) / beta);
  };
  const Real q0 = -T(sp - lp) - lp * slope(sp - lp);
  const Real q1 = T(hp - sp) + (1 - hp) * slope(hp - sp);
  const Real q = 1 / (q1 - q0);
  if (x < lp) return q * slope(sp - lp) * x;
  if (x >= hp) return q * (T(hp - sp) - q0) + q * slope(hp - sp) * (x - hp);
  if (x >= sp) return q * (T(x - sp) - q0);
  return q * (-T(sp - x) - q0);
}

struct Bounds {
  float LP, SP, HP;
};

constexpr Bounds kBounds[] = {{0, 0, 1}, {0, 0.25f, 1}, {0.05f, 0.3f, 0.85f}, {0.1f, 0.5f, 0.9f}, {0, 0.02f, 0.95f}};

// Inputs over [0, 1] plus points hugging each bound, where the segments meet.
std::vector<float> inputsFor(const Bounds& bounds) {
  std::vector<float> xs;
  for (int i = 0; i <= 256; ++i) xs.push_back(i / 256.0f);
  for (const float at : {bounds.LP, bounds.SP, bounds.HP}) {
    for (const float d : {1e-6f, 1e-5f, 1e-4f, 1e-3f, 1e-2f}) {
      xs.push_back(at + d);
      if (at - d >= 0) xs.push_back(at - d);
    }
  }
  xs.push_back(1e-6f);
  xs.push_back(1e-4f);
  return xs;
}

TEST(StretchGhs, FloatEvaluationMatchesTheDefinitionEverywhere) {
  const float strengths[] = {1e-7f, 1e-5f, 1e-3f, 0.1f, 1, 3, 7, 12, 15, 20};
  const float locals[] = {-5, -3, -1.5f, -1.00015f, -1, -0.99985f, -0.5f, -2e-4f, -5e-5f, 0,
                          5e-5f, 2e-4f, 0.01f, 0.5f, 1, 2, 4, 7, 10, 15};
  double worst = 0;
  for (const Bounds& bounds : kBounds) {
    const std::vector<float> xs = inputsFor(bounds);
    for (const float D : strengths) {
      for (const float b : locals) {
        const ghs::Params P = ghs::make(D, b, bounds.LP, bounds.SP, bounds.HP);
        for (const float x : xs) {
          const double expected = static_cast<double>(referenceCurve(x, D, b, bounds.LP, bounds.SP, bounds.HP));
          const double error = std::fabs(ghs::apply(x, P) - expected);
          worst = std::max(worst, error);
          ASSERT_LE(error, 1e-5) << "D=" << D << " b=" << b << " LP=" << bounds.LP << " SP=" << bounds.SP
                                 << " HP=" << bounds.HP << " x=" << x << " expected " << expected;
        }
      }
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", worst);
  RecordProperty("worst_error", text);
}

TEST(StretchGhs, ClosedForms) {
  for (const float D : {0.5f, 2.0f, 5.0f, 10.0f}) {
    const double u = std::expm1(static_cast<double>(D));
    // b = 1 without protection is the MTF whose midtone is 1 / (1 + e^D).
    const ghs::Params power = ghs::make(D, 1, 0, 0, 1);
    const float midtone = static_cast<float>(1 / (2 + u));
    // b = 0: (1 - e^(-u x)) / (1 - e^(-u)). b = -1 about SP = 0.3: logarithms.
    const ghs::Params exp = ghs::make(D, 0, 0, 0, 1);
    const ghs::Params log = ghs::make(D, -1, 0, 0.3f, 1);
    const double sp = 0.3f;
    const double q0 = -std::log1p(u * sp);
    const double q = 1 / (std::log1p(u * (1 - sp)) - q0);
    for (int i = 0; i <= 100; ++i) {
      const float x = i / 100.0f;
      EXPECT_NEAR(ghs::apply(x, power), mtf::curve(x, midtone), 1e-5f) << "D=" << D << " x=" << x;
      EXPECT_NEAR(ghs::apply(x, exp), std::expm1(-u * x) / std::expm1(-u), 1e-6) << "D=" << D << " x=" << x;
      const double t = x - sp;
      const double logForm = t >= 0 ? q * (std::log1p(u * t) - q0) : q * (-std::log1p(-u * t) - q0);
      EXPECT_NEAR(ghs::apply(x, log), logForm, 1e-6) << "D=" << D << " x=" << x;
    }
  }
}

TEST(StretchGhs, BranchesAndIdentity) {
  const struct {
    float b;
    int32_t branch;
  } cases[] = {{-1, ghs::kBranchLog},   {-1.00005f, ghs::kBranchLog}, {1e-5f, ghs::kBranchExp},
               {-5e-5f, ghs::kBranchExp}, {0, ghs::kBranchExp},       {0.01f, ghs::kBranchPower},
               {-3, ghs::kBranchPower}, {-0.5f, ghs::kBranchPower},   {kNaN, ghs::kBranchExp}};
  for (const auto& c : cases) EXPECT_EQ(ghs::make(1, c.b, 0, 0.2f, 1).branch, c.branch) << c.b;

  const ghs::Params identity = ghs::make(0, 5, 0.1f, 0.2f, 0.9f);
  EXPECT_EQ(identity.D, 0.0f);
  EXPECT_EQ(identity.branch, ghs::kBranchExp);
  for (const float v : {identity.B1, identity.B2, identity.D2, identity.E2, identity.B3, identity.D3,
                        identity.E3, identity.B4}) {
    EXPECT_EQ(v, 1.0f);
  }
  for (const float v : {identity.A2, identity.C2, identity.A3, identity.C3, identity.A4}) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(ghs::apply(0.37f, identity), 0.37f);
  EXPECT_EQ(ghs::apply(-0.2f, identity), 0.0f);
  EXPECT_EQ(ghs::apply(0.37f, ghs::make(kNaN, 5, 0, 0.2f, 1)), 0.37f);

  // Strength above 20 is 20; non-finite arguments read as 0.
  const ghs::Params at20 = ghs::make(20, 3, 0, 0.2f, 1);
  const ghs::Params at25 = ghs::make(25, 3, 0, 0.2f, 1);
  EXPECT_EQ(at25.D, at20.D);
  EXPECT_EQ(at25.q, at20.q);
  EXPECT_EQ(ghs::make(2, kNaN, 0, 0.2f, 1).q, ghs::make(2, 0, 0, 0.2f, 1).q);
  EXPECT_EQ(ghs::make(2, 3, kNaN, 0.2f, kNaN).HP, 0.2f);
}

TEST(StretchGhs, BoundsAreClampedIntoOrder) {
  const struct {
    float LP, SP, HP;
    Bounds expected;
  } cases[] = {
      {0.1f, 0.3f, 0.8f, {0.1f, 0.3f, 0.8f}},
      {0.5f, 0.2f, 0.1f, {0.5f, 0.5f, 0.5f}},
      {-1, -1, 2, {0, 0, 1}},
      {0.2f, 1.5f, 0.5f, {0.2f, 1, 1}},
  };
  for (const auto& c : cases) {
    const ghs::Params P = ghs::make(3, 2, c.LP, c.SP, c.HP);
    EXPECT_EQ(P.LP, c.expected.LP);
    EXPECT_EQ(P.SP, c.expected.SP);
    EXPECT_EQ(P.HP, c.expected.HP);
    // Whatever the bounds, the curve runs from (0, 0) to (1, 1) without falling.
    float last = 0;
    for (int i = 0; i <= 200; ++i) {
      const float y = ghs::apply(i / 200.0f, P);
      ASSERT_GE(y, last - 1e-6f) << i;
      last = y;
    }
    EXPECT_EQ(ghs::apply(0, P), 0.0f);
    EXPECT_NEAR(ghs::apply(1, P), 1.0f, 1e-6f);
  }
}

TEST(StretchGhs, EndsAndJoins) {
  for (const Bounds& bounds : kBounds) {
    for (const float b : {-2.0f, -1.0f, 0.0f, 3.0f}) {
      for (const float D : {0.5f, 5.0f, 20.0f}) {
        EXPECT_EQ(ghs::curve(0, D, b, bounds.LP, bounds.SP, bounds.HP), 0.0f);
        EXPECT_NEAR(ghs::curve(1, D, b, bounds.LP, bounds.SP, bounds.HP), 1.0f, 1e-6f);
      }
      // Neighbouring floats on either side of each join (slopes stay below ~100 here).
      for (const float D : {0.5f, 2.0f, 5.0f}) {
        const ghs::Params P = ghs::make(D, b, bounds.LP, bounds.SP, bounds.HP);
        for (const float at : {P.LP, P.SP, P.HP}) {
          EXPECT_NEAR(ghs::apply(std::nextafter(at, 0.0f), P), ghs::apply(std::nextafter(at, 1.0f), P), 1e-5f)
              << "D=" << D << " b=" << b << " at " << at;
        }
      }
    }
  }
}

TEST(StretchGhs, StretchForSolvesTheCurve) {
  for (const float b : {-1.0f, 0.0f, 4.0f}) {
    for (const float target : {0.1f, 0.18f, 0.3f}) {
      const float D = ghs::stretchFor(0.05f, target, b, 0, 0.05f, 0.85f);
      EXPECT_NEAR(ghs::curve(0.05f, D, b, 0, 0.05f, 0.85f), target, 1e-5f) << b << " " << target;
    }
  }
  // Out of reach: a stretch only lifts, so the weakest one is the answer.
  EXPECT_LT(ghs::stretchFor(0.3f, 0.18f, 4, 0, 0.3f, 0.85f), 1e-6f);
}

Levels levelsWith(float bg, float black, float white, float min) {
  Levels levels;
  levels.ok = true;
  levels.bg = bg;
  levels.black = black;
  levels.white = white;
  levels.min = min;
  levels.bgNorm = (bg - black) / (white - black);
  return levels;
}

TEST(StretchGhs, AutoFitBringsTheSymmetryPointToTheTarget) {
  for (const float bg : {0.04f, 0.1f, 0.15f}) {
    const Levels levels = levelsWith(bg, 0.01f, 0.9f, 0);
    const ghs::AutoResult r = ghs::solveAuto(levels);
    EXPECT_EQ(r.local, 4.0f);
    EXPECT_GE(r.highProtect, 0.85f);
    EXPECT_FLOAT_EQ(r.symmetry, levels.bgNorm);
    EXPECT_EQ(r.black, 0.01f);
    EXPECT_EQ(r.white, 0.9f);
    EXPECT_NEAR(ghs::curve(levels.bgNorm, r.stretch, r.local, 0, r.symmetry, r.highProtect),
                ghs::kTargetBackground, 1e-4f)
        << bg;
  }
}

TEST(StretchGhs, AutoFitOnALowContrastImageLeavesTheBackgroundAlone) {
  // The background at 0.3 of the range is already above the target; the weakest
  // stretch is nearly the identity and must keep it near 0.3.
  const ghs::AutoResult r = ghs::solveAuto(levelsWith(0.3f, 0, 1, 0));
  EXPECT_FLOAT_EQ(r.symmetry, 0.3f);
  EXPECT_NEAR(ghs::curve(0.3f, r.stretch, r.local, 0, r.symmetry, r.highProtect), 0.3f, 1e-4f);
}

TEST(StretchGhs, AutoFitMovesTheBlackPointUnderAFaintBackground) {
  // A background at 1e-4 of the range: the symmetry point is held at 0.025 and the
  // background would end far below 0.01, so the black point drops until the
  // background sits where the curve reaches 0.01.
  const Levels levels = levelsWith(0.0101f, 0.01f, 1.01f, 0.005f);
  const ghs::AutoResult r = ghs::solveAuto(levels);
  EXPECT_FLOAT_EQ(r.symmetry, 0.025f);
  EXPECT_LT(r.black, levels.black);
  EXPECT_GE(r.black, 0.0f);
  const float bgNorm = (levels.bg - r.black) / (r.white - r.black);
  EXPECT_GE(ghs::curve(bgNorm, r.stretch, r.local, 0, r.symmetry, r.highProtect), 0.0099f);
}

}  // namespace
}  // namespace kelvo::stretch

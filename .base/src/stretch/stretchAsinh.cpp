/*
 * Implements the normalised asinh stretch and its automatic fit. curve and stretchFor map levels
 * and invert the map by bisection, and the two percent functions convert the factor to and from a
 * log scale. solveAuto first lowers the black point of a very dark background, then bisects the
 * factor that lifts that background toward 0.04 and softens the result on the percent scale.
 */
#include "stretch/stretchAsinh.h"

#include <algorithm>
#include <cmath>

#include "stretch/stretchClamp.h"

namespace kelvo::stretch::asinh {

namespace {

// The curve at a unit-clamped level; x itself for a vanishing factor.
float ratio(float x, float s) {
  x = unitClamp(x);
  if (s < 1e-6f) return x;
  return std::asinh(x * s) / std::asinh(s);
}

constexpr float kLowestBgNorm = 2e-4f;
constexpr float kTarget = 0.04f;
constexpr float kSoftening = 0.6f;  // share of the solved factor's percent that is kept

}  // namespace

float curve(float x, float s) {
  if (x <= 0) return 0;
  s = std::max(s, 1e-6f);
  const float c = std::asinh(s);
  return c > 1e-12f ? std::asinh(s * x) / c : 0.0f;
}

float stretchFor(float x, float t) {
  if (x <= 1e-6f || x >= 0.999999f) return kMinStretch;
  t = clampTo(t, 0, 1);
  const float weakest = curve(x, kMinStretch);
  const float strongest = curve(x, kMaxStretch);
  const bool rising = weakest <= strongest;
  // A larger factor lifts every x in (0, 1), so rising normally holds. Example: x = 0.5 maps to
  // about 0.546 at factor 1, so a target of 0.3 returns 1.
  if (t <= std::min(weakest, strongest)) return rising ? kMinStretch : kMaxStretch;
  if (t >= std::max(weakest, strongest)) return rising ? kMaxStretch : kMinStretch;
  float lo = kMinStretch;
  float hi = kMaxStretch;
  for (int round = 0; round < 32; ++round) {
    const float mid = (lo + hi) * 0.5f;
    // Moves lo up while the curve is still short of t on a rising curve. The test is inverted for
    // a falling one.
    if ((strongest <= weakest) != (curve(x, mid) < t)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return (lo + hi) * 0.5f;
}

float stretchFromUiPercent(float p) {
  // Example: 50 % gives 10^1.849, about 70.7, the square root of 5000.
  return std::pow(10.0f, clampTo(finiteOrZero(p), 0, 100) * kLog10MaxStretch / 100);
}

float uiPercentFromStretch(float s) {
  s = finiteOrZero(s);
  s = std::min(s, kMaxStretch);
  s = std::max(s, kMinStretch);
  return clampTo(std::log10(s) * 100 / kLog10MaxStretch, 0, 100);
}

AutoResult solveAuto(const Levels& levels) {
  AutoResult result;
  result.black = levels.black;
  result.white = levels.white;
  result.bgNorm = std::max(levels.bgNorm, kLowestBgNorm);
  if (levels.bgNorm < kLowestBgNorm) {
    // The black point that puts the background at 2e-4 of the range.
    const float black = (levels.bg - kLowestBgNorm * result.white) / (1 - kLowestBgNorm);
    result.black = black < levels.min
                       ? levels.min
                       : std::min({black, result.white - 1e-6f, levels.bg - 1e-6f});
    // The background level is recomputed against the moved black point.
    result.bgNorm = unitClamp((levels.bg - result.black) / std::max(result.white - result.black, 1e-6f));
  }

  const float c = unitClamp(result.bgNorm);
  const float weakest = std::asinh(c) / std::asinh(1.0f);
  const float strongest = ratio(c, kMaxStretch);
  const float reachable = std::min(weakest, strongest);
  // If both ends already exceed 0.04, the goal is the lower end and the bisection settles at that
  // end. If neither end reaches 0.04, the goal is the nearer end.
  const float goal = reachable > kTarget ? reachable : std::min(std::max(weakest, strongest), kTarget);
  float lo = kMinStretch;
  float hi = kMaxStretch;
  for (int round = 0; round < 24; ++round) {
    const float mid = (lo + hi) * 0.5f;
    if ((strongest <= weakest) != (ratio(c, mid) < goal)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const float solved = clampTo((lo + hi) * 0.5f, kMinStretch, kMaxStretch);
  const float percent = std::max(uiPercentFromStretch(solved), 0.0f);
  // Example: a solved factor of 5000 is 100 %, softened to 60 %, giving about 166. A solved factor
  // of 1 stays 1.
  result.stretch = stretchFromUiPercent(kSoftening * percent);
  return result;
}

}  // namespace kelvo::stretch::asinh

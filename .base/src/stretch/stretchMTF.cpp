#include "stretch/stretchMTF.h"

#include <algorithm>
#include <cmath>

#include "stretch/stretchClamp.h"

namespace kelvo::stretch::mtf {

namespace {

// The midtone that maps x to t, with looser guards than midtoneFor: both levels take
// the unit clamp, the midtone may go as low as they allow (a sky at 2e-4 of a range in
// ADU takes 6e-4), and only an exactly degenerate solution gives 0.5.
float balanceFromTarget(float x, float t) {
  x = unitClamp(x);
  t = unitClamp(t);
  const float d = x * (1 - t) + t * (1 - x);  // -((2t - 1) x - t)
  if (std::fabs(d) <= 1e-8f) return 0.5f;
  return clampTo(x * (1 - t) / d, 1e-6f, 0.999f);
}

constexpr float kTarget = 0.25f;

}  // namespace

// The denominators below are written as sums of terms of one sign: the textbook forms,
// such as (2m - 1) x - m, cancel in float when m or x nears 1.

float curve(float x, float m) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  if (std::fabs(m - 0.5f) < 1e-6f) return x;
  return (1 - m) * x / ((1 - m) * x + m * (1 - x));  // (m - 1) x / ((2m - 1) x - m)
}

float inputFor(float y, float m) {
  if (y <= 0) return 0;
  if (y >= 1) return 1;
  if (std::fabs(m - 0.5f) < 1e-6f) return y;
  const float d = y * m + (1 - y) * (1 - m);  // (2m - 1) y - (m - 1)
  if (std::fabs(d) < 1e-6f) return y;
  return clampTo(y * m / d, 0, 1);
}

float midtoneFor(float x, float y) {
  if (x <= 1e-6f || x >= 0.999999f) return 0.5f;
  if (y <= 0.001f) y = 0.001f;
  if (y >= 0.999f) y = 0.999f;
  const float d = x * (1 - y) + y * (1 - x);  // x + y - 2xy
  if (std::fabs(d) < 1e-6f) return 0.5f;
  return clampTo((1 - y) * x / d, 0.001f, 0.999f);
}

AutoResult solveAuto(const Levels& levels) { return {balanceFromTarget(levels.bgNorm, kTarget), kTarget}; }

}  // namespace kelvo::stretch::mtf

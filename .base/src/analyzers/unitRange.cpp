/*
 * Gives a UnitRange of the minimum and the reciprocal of the span, or a default one for non-finite
 * limits or a range that passes neither test.
 */
#include "analyzers/unitRange.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvo {

UnitRange UnitRange::of(float min, float max) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  return of(min, max, -kInfinity, kInfinity);
}

UnitRange UnitRange::of(float min, float max, float bulkLow, float bulkHigh) {
  if (!std::isfinite(min) || !std::isfinite(max)) return {};
  // Each side is tested at the tighter of the value and its bulk fence, so lone outliers past
  // kLowest or kHighest do not count.
  const bool above = std::max(min, bulkLow) < kLowest || std::min(max, bulkHigh) > kHighest;
  const bool below = std::fabs(min) < kSmallest && std::fabs(max) < kSmallest;
  if (!above && !below) return {};
  const float scale = max > min ? 1 / (max - min) : 1;
  // A span of denormals has no usable scale.
  return std::isfinite(scale) ? UnitRange{min, scale} : UnitRange{};
}

}  // namespace kelvo

/*
 * Picks either the identity or a range map for a frame's values.
 */
#include "analyzers/unitRange.h"

#include <cmath>

namespace kelvo {

UnitRange UnitRange::of(ValueScale scale, float min, float max) {
  if (!std::isfinite(min) || !std::isfinite(max)) return {};
  const bool below = std::fabs(min) < kSmallest && std::fabs(max) < kSmallest;
  const bool beyond = min < kLowest || max > kHighest;
  // For example, Unit with extremes 1e-18 and 5e-18 is mapped, as is Unknown reaching 300, while
  // Unit reaching 300 keeps the identity.
  const bool mapped = scale == ValueScale::Camera || below || (scale == ValueScale::Unknown && beyond);
  if (!mapped) return {};
  const float span = max > min ? 1 / (max - min) : 1;
  // A span of denormals has no usable scale.
  return std::isfinite(span) ? UnitRange{min, span} : UnitRange{};
}

}  // namespace kelvo

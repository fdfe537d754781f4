#include "analyzers/unitRange.h"

#include <cmath>

namespace kelvo {

UnitRange UnitRange::of(float min, float max) { return of(min, max, min < kLowest || max > kHighest ? 1 : 0, 1); }

UnitRange UnitRange::of(float min, float max, uint64_t offUnit, uint64_t count) {
  if (!std::isfinite(min) || !std::isfinite(max)) return {};
  const bool farBeyond = std::fabs(min) > kFarBeyond || std::fabs(max) > kFarBeyond;
  const bool above = double(offUnit) > kOffUnitShare * double(count) || (offUnit > kHandful && farBeyond);
  const bool below = std::fabs(min) < kSmallest && std::fabs(max) < kSmallest;
  if (!above && !below) return {};
  const float scale = max > min ? 1 / (max - min) : 1;
  // A span of denormals has no usable scale.
  return std::isfinite(scale) ? UnitRange{min, scale} : UnitRange{};
}

}  // namespace kelvo

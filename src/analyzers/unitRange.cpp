#include "analyzers/unitRange.h"

#include <cmath>

namespace kelvo {

UnitRange UnitRange::of(float min, float max) {
  if (!(min < kLowest || max > kHighest) || !std::isfinite(min) || !std::isfinite(max)) return {};
  return {min, max > min ? 1 / (max - min) : 1};
}

}  // namespace kelvo

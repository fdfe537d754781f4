#pragma once
// How processing nodes read numbers from their stored settings. A damaged project can
// hold any JSON or BSON value where a number belongs, including NaN and infinities in
// BSON doubles: only finite numbers count, anything else reads as a missing member,
// so no such value ever reaches a setter or a shader. Pure functions; any thread.
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/json.h"

namespace kelvo {

// Whether the value is an integer, a 64-bit integer or a finite double.
inline bool isSettingsNumber(const json::value& v) {
  switch (v.get_type()) {
    case json::type::int32:
    case json::type::int64: return true;
    case json::type::float64: return std::isfinite(v.as_double());
    default: return false;
  }
}

// The number as a float (doubles beyond the float range held at its largest finite
// value); `missing` for anything that is not a finite number.
inline float settingsFloat(const json::value& v, float missing = 0.0f) {
  if (!isSettingsNumber(v)) return missing;
  const double d = v.as_double();
  constexpr double kMax = std::numeric_limits<float>::max();
  return static_cast<float>(d > kMax ? kMax : (d < -kMax ? -kMax : d));
}

// The number as an integer, doubles truncated toward zero; `missing` for anything that
// is not a finite number or lies outside the 32-bit range.
inline int32_t settingsInt(const json::value& v, int32_t missing = 0) {
  if (!isSettingsNumber(v)) return missing;
  if (v.get_type() != json::type::float64) return v.as_int();
  const double d = std::trunc(v.as_double());
  if (d < std::numeric_limits<int32_t>::min() || d > std::numeric_limits<int32_t>::max()) return missing;
  return static_cast<int32_t>(d);
}

}  // namespace kelvo

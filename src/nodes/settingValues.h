#pragma once
// Reading node settings from documents: numbers written by any version of a node
// (doubles, 32-bit or 64-bit integers) and the rounding of stored parameters. A value
// that is not a finite number counts as missing, so a NaN or an infinity never
// reaches a node's parameters or its shaders. Free functions; any thread.
#include <cmath>
#include <optional>

#include "common/json.h"

namespace kelvo {

// The value of a double or an integer; nothing for any other kind, a missing member
// (the null value) or a non-finite double.
inline std::optional<double> settingNumber(const json::value& value) {
  switch (value.get_type()) {
    case json::type::float64: {
      const double number = value.as_double();
      if (!std::isfinite(number)) return std::nullopt;
      return number;
    }
    case json::type::int32:
    case json::type::int64:
      return static_cast<double>(value.as_int64());
    default:
      return std::nullopt;
  }
}

// settingNumber as a float, or `fallback` when there is none.
inline float settingFloat(const json::value& value, float fallback) {
  const std::optional<double> number = settingNumber(value);
  return number ? static_cast<float>(*number) : fallback;
}

// v rounded to the nearest multiple of 0.001 (halves away from zero).
inline float roundToThousandth(float v) {
  return static_cast<float>(std::round(static_cast<double>(v) * 1000.0) / 1000.0);
}

}  // namespace kelvo

#pragma once
// What a frame's numbers are measured in (ValueScale), decided once where the frame is
// read and carried with it, and the affine map that brings its values into [0, 1]
// (UnitRange), so that the automatic tones and fits, whose guards and limits are set
// for the unit range, see every frame on the same scale.
//
// A frame in 0-1 keeps its values, also where processing or calibration left some
// outside (a background subtraction's negative noise, dead pixels at -3 after a dark,
// hot pixels, a column divided by a dead flat column): those are clamped where [0, 1]
// is needed, not rescaled. Only a 0-1 frame whose values all lie far below the unit
// (flux-calibrated, near 1e-18, which the tones' floors of 1e-6 would leave black) is
// mapped by its range. A frame in camera units (ADU, 0-255 floats) is mapped by its
// range, minimum to 0 and maximum to 1: the range the caller measured, without the
// minority of values far beyond the rest (ValueFences).
// Plain values; any thread.
#include <cstdint>

namespace kelvo {

enum class ValueScale : int32_t {
  Unknown = 0,  // no finite value to tell by
  Unit = 1,     // 0-1
  Camera = 2,   // camera units
};

struct UnitRange {
  // The bounds of the unit scale, and the magnitude some value of a frame in 0-1
  // reaches unless it lies far below the unit.
  static constexpr float kLowest = -1;
  static constexpr float kHighest = 2;
  static constexpr float kSmallest = 1e-3f;

  float low = 0;
  float scale = 1;

  // The map of values of `scale` whose range is [min, max]: the identity for 0-1
  // values unless none reaches kSmallest in magnitude, otherwise min to 0 and max to 1
  // (a single value to 0). Values of no known scale are judged by their extremes:
  // kept within [kLowest, kHighest] as 0-1 values are, mapped beyond. The identity
  // for a bound that is not finite.
  static UnitRange of(ValueScale scale, float min, float max);

  float toUnit(float v) const { return (v - low) * scale; }
  float fromUnit(float u) const { return low + u / scale; }
};

}  // namespace kelvo

#pragma once
// The affine map that brings a frame's measured values into [0, 1]: a frame plainly
// not on the unit scale has its minimum taken to 0 and its maximum to 1, so that the
// automatic tones and fits, whose guards and limits are set for the unit range, see
// every frame on the same scale. That is a frame far above it (in ADU, as 32-bit and
// float FITS are, with values in the hundreds or thousands) and a frame far below it
// (flux-calibrated, with values near 1e-18, which the tones' floors of 1e-6 would
// leave black). A frame on the unit scale keeps its values, also where processing
// left some a little outside (a background subtraction's negative noise, an
// addition's highlights) or a minority of pixels far outside (a division by a flat
// with dead pixels or a dead column): those are clamped where [0, 1] is needed, not
// rescaled.
// Plain value; any thread.
#include <cstdint>

namespace kelvo {

struct UnitRange {
  // Values within [kLowest, kHighest] are on the unit scale, unless none of them
  // reaches kSmallest in magnitude.
  static constexpr float kLowest = -1;
  static constexpr float kHighest = 2;
  static constexpr float kSmallest = 1e-3f;
  // The share of a frame's values that must lie outside [kLowest, kHighest] to take
  // it off the unit scale.
  static constexpr double kOffUnitShare = 0.01;
  // Fewer may, when more than kHandful of them reach beyond kFarBeyond: values that
  // run on so far are a frame's own (sparse stars of a 0-255 frame on a black sky),
  // where what a flat's defects leave in a unit frame lies close above it.
  static constexpr uint64_t kHandful = 16;
  static constexpr float kFarBeyond = 16;

  float low = 0;
  float scale = 1;

  // Identity for a frame on the unit scale or with a bound that is not finite;
  // otherwise min to 0 and max to 1 (a single value to 0).
  static UnitRange of(float min, float max);
  // The same, with the frame above the unit scale only when more than kOffUnitShare
  // of its `count` values lie outside [kLowest, kHighest] (`offUnit` of them), or more
  // than kHandful do and min or max lies beyond kFarBeyond.
  static UnitRange of(float min, float max, uint64_t offUnit, uint64_t count);

  float toUnit(float v) const { return (v - low) * scale; }
  float fromUnit(float u) const { return low + u / scale; }
};

}  // namespace kelvo

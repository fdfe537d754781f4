#pragma once
// The affine map that brings a frame's measured values into [0, 1]: frames in ADU
// (32-bit and float FITS, values far outside [0, 1]) have their minimum taken to 0 and
// their maximum to 1, so that the automatic tones and fits, whose guards and limits
// are set for the unit range, see every frame on the same scale. A frame already
// within [0, 1] keeps its values. Plain value; any thread.
namespace kelvo {

struct UnitRange {
  float low = 0;
  float scale = 1;

  // Identity for a frame within [0, 1] or with a bound that is not finite; otherwise
  // min to 0 and max to 1 (a single value to 0).
  static UnitRange of(float min, float max);

  float toUnit(float v) const { return (v - low) * scale; }
  float fromUnit(float u) const { return low + u / scale; }
};

}  // namespace kelvo

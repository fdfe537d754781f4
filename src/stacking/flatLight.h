#pragma once
// What of a flat has light. A flat value (a mosaic's photosite, or one channel of a
// color pixel) tells how much of the light reaches that pixel only where it is finite
// and above a small share of its color's level. Below that share (a dead photosite
// reads 1 ADU where the flat reads 30 000; a masked or cut-off region reads 0) a light
// divided by it comes out thousands of times as bright as the sky, so the pixel has no
// data. Plain functions; any thread.
#include <cmath>
#include <vector>

namespace kelvo {

// Dividing by a flat under 1 % of its level would multiply the light, and its noise, a
// hundredfold; vignetting (corners at a quarter of the centre) and dust motes (half)
// stay far above it.
inline constexpr float kFlatLightShare = 0.01f;

// Whether a flat value has light, given its color's level.
inline bool hasLight(float value, float level) {
  const float gain = value / level;
  return std::isfinite(gain) && gain > kFlatLightShare;
}

// The level of one color of a flat: the median of its values with light, those above
// kFlatLightShare of that level; of such levels, the one reached from the 90th
// percentile of the positive values. 0 when no value is positive. `values` holds the
// color's finite values, in any order; they are reordered.
float flatLightLevel(std::vector<float>& values);

}  // namespace kelvo

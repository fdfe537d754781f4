#pragma once
// stretch::asinh: the normalised inverse hyperbolic sine curve asinh(s x) / asinh(s)
// with a stretch factor s from 1 to 5000, the percent scale the user edits the factor
// in (logarithmic: 0 % is 1, 100 % is 5000), and the automatic factor. Pure functions
// on floats; any thread.
#include "stretch/stretchLevels.h"

namespace kelvo::stretch::asinh {

inline constexpr float kMinStretch = 1.0f;
inline constexpr float kMaxStretch = 5000.0f;
inline constexpr float kLog10MaxStretch = 3.69897f;

struct AutoResult {
  float stretch = 1;      // factor, 1 to 5000
  float midtone = 0.5f;   // always 0.5: the automatic fit uses no MTF after the curve
  float target = 0.04f;   // always 0.04
  float black = 0;
  float white = 1;
  float bgNorm = 0;       // the background's place between black and white
};

// 0 at or below x = 0; s is raised to at least 1e-6. Not clamped above: x > 1 gives
// values above 1.
float curve(float x, float s);

// The factor in [1, 5000] whose curve maps x to t (t held to [0, 1]): bisection, with
// the nearer end of the range when t is out of reach; 1 when x is within 1e-6 of 0 or 1.
float stretchFor(float x, float t);

// 10^(p * log10(5000) / 100) for p held to [0, 100]; a p that is not a finite number
// counts as 0.
float stretchFromUiPercent(float p);

// The inverse, within [0, 100]; s is held to [1, 5000] first (non-finite counts as 0).
float uiPercentFromStretch(float s);

// Lowers the black point when the background would sit below 2e-4 of the range, finds
// the factor that brings the background to 0.04 (or the nearest reachable level), and
// softens it to 60 % of its place on the percent scale.
AutoResult solveAuto(const Levels& levels);

}  // namespace kelvo::stretch::asinh

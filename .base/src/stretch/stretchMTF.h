#pragma once
// stretch::mtf: the midtones transfer function, which maps 0 to 0, 1 to 1 and the
// midtone m to 0.5, its inverses, and the automatic midtone that lifts the background
// to a quarter of the display range. Pure functions on floats; any thread.
#include "stretch/stretchLevels.h"

namespace kelvo::stretch::mtf {

struct AutoResult {
  float midtone = 0.5f;
  float target = 0.25f;  // the output level the background is brought to
};

// (m - 1) x / ((2m - 1) x - m) for x inside (0, 1): 0 at or below 0, 1 at or above 1,
// x itself when m is within 1e-6 of 0.5. For m in [0, 1] the denominator never
// vanishes inside (0, 1).
float curve(float x, float m);

// The input that curve maps to y, within [0, 1]; y itself when m is within 1e-6 of 0.5
// or the inverse's denominator is within 1e-6 of 0.
float inputFor(float y, float m);

// The midtone whose curve maps x to y, within [0.001, 0.999] (y is held to the same
// range first); 0.5 when x is within 1e-6 of 0 or 1 or the solution is degenerate.
float midtoneFor(float x, float y);

// The midtone that brings levels.bgNorm to 0.25, within [1e-6, 0.999]. It has no
// higher floor: the black point two noise deviations below the background already
// bounds how far the sky's noise is spread, and a floor would leave the sky of a frame
// whose white point lies far above it (a bright star in ADU) near black.
AutoResult solveAuto(const Levels& levels);

}  // namespace kelvo::stretch::mtf

#pragma once
// The host half of a stretch's automatic fit: from the measured luminance range, the
// background measurement (its level and pixel noise) and the channel maxima to the
// current curve's parameters, with the log lines that say what was fitted or why
// nothing was. The GPU work of measuring belongs to the caller. Pure functions apart from logging; any thread.
#include "analyzers/backgroundMeasure.h"
#include "analyzers/unitRange.h"
#include "stretch/stretchSettings.h"

namespace kelvo::stretch {

// The luminance image's extent and median, as its histogram gives them.
struct LumaRange {
  float min = 0;
  float max = 0;
  float median = 0;
};

// Whether a fit can go on: a luminance range above 1e-20 and a background measurement
// that is ok, all finite. Otherwise logs the warning "[stretch] auto skipped: range=…".
// Callers test this before measuring the channel maxima.
bool autoUsable(const LumaRange& luma, const BackgroundStats& background);

// Fits the current mode's parameters in `settings` from the levels the measurements
// solve (maxWB: maximum of the per-pixel channel maximum; whiteP: its 99.95th
// percentile; sigma: the background's toneSpread) and logs the result as information.
// The fit works on the frame's unit scale, as the Stretch pass applies the points: a
// frame in camera units is brought onto it by `range` (the map of its value scale,
// UnitRange::of; by default the identity of a frame in 0-1), so white lies above black
// whatever the scale, and its points are on that scale (points still on the frame's
// values, the other curves' too, are moved onto it). False,
// with `settings` untouched and a warning logged, when the input is not usable, the
// levels cannot be solved or the fitted curve would show a sky with noise black or
// white (the background and three times its spread all below half the first 8-bit
// code, or all above half the last).
// MTF: black and midtone, white held to [0.1, 1] of that range. Asinh: black, white,
// factor and midtone 0.5. GHS: black, white, strength, local 4, symmetry, low protect 0
// and high protect.
bool fitAuto(Settings& settings, const LumaRange& luma, const BackgroundStats& background, float maxWB,
             float whiteP, const UnitRange& range = {});

}  // namespace kelvo::stretch

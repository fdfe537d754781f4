#pragma once
// stretch::Tone: what a stretch pass maps each value with, and the host copy of that
// mapping: bring the value onto the unit scale by the frame's range (the identity for
// a frame already on it), normalise by the mode's black and white points, which are on
// that scale (their distance floored at 1e-6, so equal points cannot divide by zero),
// then the mode's curve. The pass receives
// the tone's settings and GHS record as its uniforms and must match `map` per value.
// A plain record and pure functions; any thread.
#include "analyzers/unitRange.h"
#include "stretch/stretchGHS.h"
#include "stretch/stretchSettings.h"

namespace kelvo::stretch {

struct Tone {
  // Sanitised, with the GHS bounds replaced by the record's clamped ones.
  Settings settings;
  // make(ghsStretch, ghsLocal, ghsLowProtect, ghsSymmetry, ghsHighProtect).
  ghs::Params ghs;
  // The frame's values onto the unit scale; the identity for points on the frame's
  // values.
  UnitRange range;
};

Tone toneOf(const Settings& settings, const UnitRange& range = {});

// (v - black) / max(white - black, 1e-6).
float normalize(float v, float black, float white);

// The mode's curve at the normalised input t, within [0, 1]: the MTF at the midtone;
// the asinh curve (capped at 1) followed by the MTF at asinhMidtone unless that is 0.5;
// the GHS record.
float response(float t, const Tone& tone);

// response(normalize(range.toUnit(v), black, white), tone) with the mode's black and
// white points.
float map(float v, const Tone& tone);

}  // namespace kelvo::stretch

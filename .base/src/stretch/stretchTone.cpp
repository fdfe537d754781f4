/*
 * Builds the per-pass tone from settings and a frame range, and maps single values the way the
 * stretch pass does: onto the unit scale, then normalised by the mode's black and white points,
 * then through the mode's curve. map and response read only what toneOf has put in the tone, so a
 * tone must come from toneOf before either is called.
 */
#include "stretch/stretchTone.h"

#include <algorithm>
#include <cmath>

#include "stretch/stretchAsinh.h"
#include "stretch/stretchClamp.h"
#include "stretch/stretchMTF.h"

namespace kelvo::stretch {

Tone toneOf(const Settings& settings, const UnitRange& range) {
  Tone tone;
  tone.range = settings.pointsOnFrameValues ? UnitRange{} : range;
  tone.settings = sanitized(settings);
  Settings& s = tone.settings;
  tone.ghs = ghs::make(s.ghsStretch, s.ghsLocal, s.ghsLowProtect, s.ghsSymmetry, s.ghsHighProtect);
  // Writes the record's clamped bounds back into the settings, so the uniforms and map see the
  // same values and the settings cannot disagree with the GHS record.
  s.ghsLowProtect = tone.ghs.LP;
  s.ghsSymmetry = tone.ghs.SP;
  s.ghsHighProtect = tone.ghs.HP;
  return tone;
}

float normalize(float v, float black, float white) {
  return (v - black) / std::max(white - black, 1e-6f);
}

float response(float t, const Tone& tone) {
  const Settings& s = tone.settings;
  float y;
  switch (s.mode) {
    case kModeAsinh:
      y = std::min(asinh::curve(t, s.asinhStretch), 1.0f);
      if (std::fabs(s.asinhMidtone - 0.5f) > 1e-6f) y = mtf::curve(y, s.asinhMidtone);
      break;
    case kModeGhs:
      y = ghs::apply(t, tone.ghs);
      break;
    default:
      y = mtf::curve(t, s.midtone);
      break;
  }
  return clampTo(y, 0, 1);
}

float map(float v, const Tone& tone) {
  return response(normalize(tone.range.toUnit(v), blackOf(tone.settings), whiteOf(tone.settings)), tone);
}

}  // namespace kelvo::stretch

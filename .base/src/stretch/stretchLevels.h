#pragma once
// stretch::Levels: the black and white points an automatic stretch starts from, solved
// from measured image statistics, and where the background falls between them. A plain
// record and a pure function on floats; any thread.

namespace kelvo::stretch {

struct Levels {
  bool ok = false;   // the levels could be solved
  float bg = 0;      // background level, as measured
  float sigma = 0;   // background spread as passed, before its floor
  float min = 0;     // minimum of the luminance
  float maxL = 0;    // maximum of the luminance
  float maxWB = 0;   // maximum of the per-pixel channel maximum
  float black = 0;   // 0 when not solved
  float white = 1;   // 1 when not solved
  float bgNorm = 0;  // (bg - black) / (white - black) under the unit clamp; 0 when not solved
};

// The black point sits two spreads below the background; the white point at 40 spreads
// above it, at least at whiteP (a high percentile of the channel maxima) and a tenth of
// the way to maxWB; both are held inside [min, maxWB], white at least 1e-6 above black.
// Not solved for a flat luminance (maxL - min <= 1e-20) or an input that is not a
// finite number (an image holding NaN or infinity measures so).
Levels solveLevels(float min, float maxL, float maxWB, float whiteP, float bg, float sigma);

}  // namespace kelvo::stretch

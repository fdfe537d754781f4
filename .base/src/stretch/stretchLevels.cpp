/*
 * Solves an automatic stretch's black and white points from the background level and spread, held
 * inside the data range, and records where the background falls between them.
 */
#include "stretch/stretchLevels.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "stretch/stretchClamp.h"

namespace kelvo::stretch {

namespace {

// The upper bound first, then the lower one, which wins when the bounds cross.
float boundBelowThenAbove(float v, float lo, float hi) { return std::max(std::min(v, hi), lo); }

}  // namespace

Levels solveLevels(float min, float maxL, float maxWB, float whiteP, float bg, float sigma) {
  Levels levels;
  levels.bg = bg;
  levels.sigma = sigma;
  levels.min = min;
  levels.maxL = maxL;
  levels.maxWB = maxWB;
  // Any early return leaves ok false with black 0 and white 1, but keeps the statistics already
  // copied above.
  for (const float v : {min, maxL, maxWB, whiteP, bg, sigma}) {
    if (!std::isfinite(v)) return levels;
  }
  if (maxL - min <= 1e-20f) return levels;

  const float s = std::max(sigma, 1e-7f);
  const float black = bg - 2 * s;
  float white = std::max(bg + 40 * s, whiteP);
  // For bg 0.1, sigma 0.001 and maxWB 1: black is 0.098, and white is at least 0.098 + 0.0902 =
  // 0.1882.
  white = std::max(white, black + 0.1f * std::max(maxWB - black, 1e-6f));

  levels.black = boundBelowThenAbove(black, min, maxWB);
  levels.white = boundBelowThenAbove(white, min, maxWB);
  levels.white = std::max(levels.white, levels.black + 1e-6f);
  levels.bgNorm = unitClamp((bg - levels.black) / std::max(levels.white - levels.black, 1e-6f));
  levels.ok = true;
  return levels;
}

}  // namespace kelvo::stretch

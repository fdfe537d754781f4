#pragma once
// The guards every stretch curve shares: the plain clamp (NaN passes through, so a
// caller sees it), the unit clamp that keeps a level off 0 and 1, and how a setting
// that is not a finite number reads: as a missing one, 0. Pure functions; any thread.
#include <cmath>

namespace kelvo::stretch {

// lo when v < lo, hi when v > hi, else v.
inline float clampTo(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline float unitClamp(float v) { return clampTo(v, 1e-6f, 0.999999f); }

inline float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace kelvo::stretch

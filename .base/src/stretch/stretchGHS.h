#pragma once
// stretch::ghs: the generalized hyperbolic stretch. A base function T of the distance
// from the symmetry point SP, chosen by the local intensity b, bends the curve below SP
// (mirrored) and above it; below the low protect point LP and above the high protect
// point HP the curve continues as its tangent lines, and it passes through (0, 0) and
// (1, 1). With u = e^D - 1, for t >= 0:
//
//   logarithmic (b = -1):  T(t) = ln(1 + u t)
//   exponential (b = 0):   T(t) = 1 - e^(-u t)
//   power, b > 0:          T(t) = 1 - (1 + b u t)^(-1/b)
//   power, b < 0:          T(t) = (1 - (1 - b u t)^((1 + b) / b)) / (1 + b)
//
// and, with q and q0 normalising it:
//
//   y = B1 x = q T'(SP - LP) x    below LP
//   y = q (-T(SP - x) - q0)       from LP to SP
//   y = q ( T(x - SP) - q0)       from SP to HP
//   y = 1 - B4 (1 - x)            from HP up: the tangent at HP, which meets (1, 1)
//
// `make` computes the coefficient record in double precision; `apply` evaluates it in
// float arithmetic only, and the GPU pass's evaluation is its line-for-line copy.
// Pure functions; any thread.
#include <cstdint>

#include "stretch/stretchLevels.h"

namespace kelvo::stretch::ghs {

// The output level the automatic fit gives the symmetry point.
inline constexpr float kTargetBackground = 0.18f;

inline constexpr int32_t kBranchLog = -1;
inline constexpr int32_t kBranchExp = 0;
inline constexpr int32_t kBranchPower = 1;

// The coefficients, sent to the GPU pass field by field under the names in the
// comments. The first fifteen hold the closed form A + B f(C + D x) of each segment;
// the evaluation reads only branch, D, B1, B2, D3, E3 and B4 of them, with q and q0,
// because the closed form cancels catastrophically in float (a strength near 0 makes q
// huge, a large one makes C + D x lose x - SP). A default record is the identity.
struct Params {
  int32_t branch = kBranchExp;  // "ghsBranch"
  float D = 0;                  // "ghsD": u = e^D - 1, the effective stretch
  float B1 = 1;                 // "ghsB1": slope below LP
  float A2 = 0, B2 = 1, C2 = 0, D2 = 1, E2 = 1;  // "ghsA2" ... "ghsE2": LP to SP
  float A3 = 0, B3 = 1, C3 = 0, D3 = 1, E3 = 1;  // "ghsA3" ... "ghsE3": SP to HP
  float A4 = 0, B4 = 1;                          // "ghsA4", "ghsB4": from HP up
  float q = 1;                  // "ghsQ": 1 / (q1 - q0)
  float q0 = 0;                 // "ghsQ0": -T(SP - LP) - LP T'(SP - LP)
  // The segment bounds after clamping (0 <= LP <= SP <= HP <= 1): what `apply` uses
  // and what the pass must receive as "ghsLowProtect", "ghsSymmetry", "ghsHighProtect".
  float LP = 0;
  float SP = 0;
  float HP = 1;
};

struct AutoResult {
  float stretch = 0;      // D
  float local = 4;        // b, always 4
  float symmetry = 0;     // SP
  float highProtect = 1;  // HP, at least 0.85
  float black = 0;
  float white = 1;
};

// D is held to [0, 20], b to [-5, 15], LP to [0, 1], SP to [LP, 1], HP to [SP, 1]; an
// argument that is not a finite number counts as 0. |b + 1| <= 1e-4 takes the
// logarithmic branch, |b| <= 1e-4 the exponential one, any other b the power branch.
// u <= 1e-12 gives the identity record (with D = u and the clamped bounds).
Params make(float D, float b, float LP, float SP, float HP);

// The curve at x (negative x counts as 0), not clamped to [0, 1]; x itself when
// P.D <= 1e-12. Float arithmetic only: this is the form the GPU pass transcribes.
float apply(float x, const Params& P);

// apply(x, make(D, b, LP, SP, HP)) clamped to [0, 1].
float curve(float x, float D, float b, float LP, float SP, float HP);

// The D in [0, 20] whose curve maps x to t, by bisection; the nearer end of the range
// when t is out of reach.
float stretchFor(float x, float t, float b, float LP, float SP, float HP);

// Symmetry point at the background (at least 0.025, at most 0.5), b = 4, no low
// protection, high protection from 0.85, and the strength that brings the symmetry
// point to kTargetBackground. When the background itself would end below 0.01, the
// black point moves down until the background sits where the curve reaches 0.01 (at
// most halfway to the symmetry point).
AutoResult solveAuto(const Levels& levels);

}  // namespace kelvo::stretch::ghs

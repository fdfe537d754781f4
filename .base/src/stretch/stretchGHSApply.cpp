// The float evaluation of the generalized hyperbolic stretch. The GPU pass "stretch"
// carries a line-for-line copy of the three functions below (GLSL has neither expm1
// nor log1p), so they use float arithmetic only: no double, no library expm1 or log1p.
//
// Each side is q (+-T(|x - SP|) - q0): T keeps its relative precision down to t = 0
// through the guarded expm1 and log1p, and q T stays within [0, 1], so an error of e
// relative in T is at most e absolute in the output.
#include <cmath>

#include "stretch/stretchGHS.h"

namespace kelvo::stretch::ghs {

namespace {

// ln(1 + z) for z > -1. Near 0 as 2 atanh(z / (2 + z)), whose series in s = z / (2 + z)
// is within 2e-8 relative by the s^7 term for |z| < 0.25 (3e-9 for z >= 0); beyond
// that the rounding of 1 + z costs under 4e-7 relative.
float log1pGuarded(float z) {
  if (std::fabs(z) < 0.25f) {
    const float s = z / (2.0f + z);
    const float s2 = s * s;
    return 2.0f * s * (1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f))));
  }
  return std::log(1.0f + z);
}

// e^z - 1. Near 0 as its Taylor series to z^7 (within 2e-9 relative for |z| < 0.25);
// beyond that the rounding of e^z costs under 4e-7 relative.
float expm1Guarded(float z) {
  if (std::fabs(z) < 0.25f) {
    return z * (1.0f + z * (1.0f / 2.0f) *
                           (1.0f + z * (1.0f / 3.0f) *
                                       (1.0f + z * (1.0f / 4.0f) *
                                                   (1.0f + z * (1.0f / 5.0f) *
                                                               (1.0f + z * (1.0f / 6.0f) *
                                                                           (1.0f + z * (1.0f / 7.0f)))))));
  }
  return std::exp(z) - 1.0f;
}

}  // namespace

float apply(float x, const Params& P) {
  if (x < 0.0f) x = 0.0f;
  if (P.D <= 1e-12f) return x;
  if (x <= P.LP) return P.B1 * x;  // at LP both sides agree; this one gives exactly 0 at 0
  if (x >= P.HP) return 1.0f - P.B4 * (1.0f - x);

  const bool above = x >= P.SP;
  const float t = above ? x - P.SP : P.SP - x;
  float T;
  if (P.branch == kBranchExp) {
    T = -expm1Guarded(-P.D * t);
  } else if (P.branch == kBranchLog) {
    T = log1pGuarded(P.D * t);
  } else {
    // Power: D3 = |b| u, E3 the exponent, B2 / q the factor 1 / (1 + b) for b < 0
    // (1 for b > 0).
    T = -expm1Guarded(P.E3 * log1pGuarded(P.D3 * t)) * (P.B2 / P.q);
  }
  return P.q * ((above ? T : -T) - P.q0);
}

}  // namespace kelvo::stretch::ghs

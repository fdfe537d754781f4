#include "stretch/stretchGHS.h"

#include <algorithm>
#include <cmath>

#include "stretch/stretchClamp.h"

namespace kelvo::stretch::ghs {

namespace {

double clampDouble(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A branch's base function T and its slope T', in double precision, through expm1 and
// log1p so that small u t keeps its digits.
struct Base {
  int32_t branch;
  double u;
  double beta;

  double T(double t) const {
    switch (branch) {
      case kBranchLog: return std::log1p(u * t);
      case kBranchExp: return -std::expm1(-u * t);
      default:
        if (beta < 0) return -std::expm1((1 + beta) / beta * std::log1p(-beta * u * t)) / (1 + beta);
        return -std::expm1(-std::log1p(beta * u * t) / beta);
    }
  }

  double slope(double t) const {
    switch (branch) {
      case kBranchLog: return u / (1 + u * t);
      case kBranchExp: return u * std::exp(-u * t);
      default:
        if (beta < 0) return u * std::exp(std::log1p(-beta * u * t) / beta);
        return u * std::exp(-(1 + beta) / beta * std::log1p(beta * u * t));
    }
  }
};

int32_t branchFor(double beta) {
  if (std::fabs(beta + 1) <= 1e-4) return kBranchLog;
  // Both signs: a small negative b would raise to an exponent near -1e4.
  if (std::fabs(beta) <= 1e-4) return kBranchExp;
  return kBranchPower;
}

// The closed form A + B f(C + D x) of the segments from LP to SP (2) and from SP to HP
// (3); f is ln, the power E or exp by branch. The evaluation reads only B2, D3 and E3 of
// it (the power branch's factor, scale and exponent).
struct Segments {
  double A2, B2, C2, D2, E2;
  double A3, B3, C3, D3, E3;
};

Segments closedForm(const Base& base, double q, double q0, double sp) {
  const double u = base.u;
  const double beta = base.beta;
  if (base.branch == kBranchLog) {
    return {-q * q0, -q, 1 + u * sp, -u, 1, -q * q0, q, 1 - u * sp, u, 1};
  }
  if (base.branch == kBranchExp) {
    return {-q * (q0 + 1), q, -u * sp, u, 1, q * (1 - q0), -q, u * sp, -u, 1};
  }
  if (beta < 0) {
    const double e = (1 + beta) / beta;
    const double m = 1 / (1 + beta);
    return {q * (-m - q0), q * m, 1 - beta * u * sp, beta * u, e,
            q * (m - q0), -q * m, 1 + beta * u * sp, -beta * u, e};
  }
  const double e = -1 / beta;
  return {-q * (q0 + 1), q, 1 + beta * u * sp, -beta * u, e,
          q * (1 - q0), -q, 1 - beta * u * sp, beta * u, e};
}

constexpr float kLocal = 4;
constexpr float kDarkestBackground = 0.01f;

}  // namespace

Params make(float D, float b, float LP, float SP, float HP) {
  Params P;
  const double u = std::expm1(clampDouble(finiteOrZero(D), 0, 20));
  P.D = static_cast<float>(u);
  const double beta = clampDouble(finiteOrZero(b), -5, 15);
  const double lp = clampDouble(finiteOrZero(LP), 0, 1);
  const double sp = std::max(lp, std::min<double>(finiteOrZero(SP), 1));
  const double hp = std::max(sp, std::min<double>(finiteOrZero(HP), 1));
  P.LP = static_cast<float>(lp);
  P.SP = static_cast<float>(sp);
  P.HP = static_cast<float>(hp);
  if (u <= 1e-12) return P;

  const Base base{branchFor(beta), u, beta};
  const double dl = sp - lp;
  const double dh = hp - sp;
  const double q0 = -base.T(dl) - lp * base.slope(dl);
  const double q1 = base.T(dh) + (1 - hp) * base.slope(dh);
  const double q = 1 / (q1 - q0);

  P.branch = base.branch;
  P.q = static_cast<float>(q);
  P.q0 = static_cast<float>(q0);
  P.B1 = static_cast<float>(q * base.slope(dl));
  P.A4 = static_cast<float>(q * (base.T(dh) - q0 - hp * base.slope(dh)));
  P.B4 = static_cast<float>(q * base.slope(dh));

  const Segments segments = closedForm(base, q, q0, sp);
  P.A2 = static_cast<float>(segments.A2);
  P.B2 = static_cast<float>(segments.B2);
  P.C2 = static_cast<float>(segments.C2);
  P.D2 = static_cast<float>(segments.D2);
  P.E2 = static_cast<float>(segments.E2);
  P.A3 = static_cast<float>(segments.A3);
  P.B3 = static_cast<float>(segments.B3);
  P.C3 = static_cast<float>(segments.C3);
  P.D3 = static_cast<float>(segments.D3);
  P.E3 = static_cast<float>(segments.E3);
  return P;
}

float curve(float x, float D, float b, float LP, float SP, float HP) {
  return clampTo(apply(x, make(D, b, LP, SP, HP)), 0, 1);
}

float stretchFor(float x, float t, float b, float LP, float SP, float HP) {
  float lo = 0;
  float hi = 20;
  for (int round = 0; round < 32; ++round) {
    const float mid = (lo + hi) * 0.5f;
    if (apply(x, make(mid, b, LP, SP, HP)) < t) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return (lo + hi) * 0.5f;
}

AutoResult solveAuto(const Levels& levels) {
  AutoResult result;
  result.local = kLocal;
  result.black = levels.black;
  result.white = levels.white;
  const float sp = clampTo(std::max(levels.bgNorm, 0.025f), 1e-4f, 0.5f);
  const float hp = std::min(std::max(sp, 0.85f), 1.0f);
  result.symmetry = sp;
  result.highProtect = hp;
  result.stretch = stretchFor(sp, kTargetBackground, kLocal, 0, sp, hp);

  const Params P = make(result.stretch, kLocal, 0, sp, hp);
  if (levels.bgNorm >= sp || apply(levels.bgNorm, P) >= kDarkestBackground) return result;

  // The background sits below the symmetry point and would end too dark: move the
  // black point down so that it lands where the curve reaches 0.01.
  float reach = sp;
  if (apply(sp, P) > kDarkestBackground) {
    float lo = 0;
    float hi = sp;
    for (int round = 0; round < 24; ++round) {
      const float mid = (lo + hi) * 0.5f;
      if (apply(mid, P) < kDarkestBackground) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    reach = (lo + hi) * 0.5f;
  }
  const float c = std::min(sp * 0.5f, reach);
  const float black = (levels.bg - c * result.white) / std::max(1 - c, 1e-6f);
  const float lowest = std::min(levels.min, 0.0f);
  result.black = black < lowest ? lowest : std::min({black, result.white - 1e-6f, levels.bg - 1e-6f});
  return result;
}

}  // namespace kelvo::stretch::ghs

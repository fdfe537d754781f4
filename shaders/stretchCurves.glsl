// The tone curves, transcribed line for line from the host's float evaluation
// (stretch::mtf::curve, stretch::asinh::curve, stretch::ghs::apply), so that a pass
// and the host agree per value. GLSL has neither expm1 nor log1p: the guarded forms
// below keep their relative precision near 0, where the plain ones cancel.

// ln(1 + z) for z > -1: near 0 as 2 atanh(z / (2 + z)) by its series.
float log1pGuarded(float z) {
  if (abs(z) < 0.25) {
    float s = z / (2.0 + z);
    float s2 = s * s;
    return 2.0 * s * (1.0 + s2 * (1.0 / 3.0 + s2 * (1.0 / 5.0 + s2 * (1.0 / 7.0))));
  }
  return log(1.0 + z);
}

// e^z - 1: near 0 as its Taylor series to z^7.
float expm1Guarded(float z) {
  if (abs(z) < 0.25) {
    return z * (1.0 + z * (1.0 / 2.0) *
                          (1.0 + z * (1.0 / 3.0) *
                                     (1.0 + z * (1.0 / 4.0) *
                                                (1.0 + z * (1.0 / 5.0) *
                                                           (1.0 + z * (1.0 / 6.0) * (1.0 + z * (1.0 / 7.0)))))));
  }
  return exp(z) - 1.0;
}

// asinh(z) for z >= 0 as ln(1 + z + z^2 / (1 + sqrt(1 + z^2))), which keeps its digits
// for small z; a z so large that z^2 overflows gives infinity.
float asinhPositive(float z) {
  return log1pGuarded(z + z * z / (1.0 + sqrt(1.0 + z * z)));
}

// The midtones transfer function: 0 at or below 0, 1 at or above 1, x itself for a
// midtone within 1e-6 of 0.5.
float mtfCurve(float x, float m) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  if (abs(m - 0.5) < 1e-6) return x;
  return (1.0 - m) * x / ((1.0 - m) * x + m * (1.0 - x));
}

// asinh(s x) / asinh(s), 0 at or below x = 0; s is raised to at least 1e-6.
float asinhCurve(float x, float s) {
  if (x <= 0.0) return 0.0;
  s = max(s, 1e-6);
  float c = asinhPositive(s);
  return c > 1e-12 ? asinhPositive(s * x) / c : 0.0;
}

// The generalized hyperbolic stretch's coefficients as the host makes them: branch -1
// logarithmic, 0 exponential, 1 power; u = e^D - 1; B1 and B4 the slopes below LP and
// above HP; for the power branch D3 = |b| u, E3 its exponent and B2 / q its factor;
// q and q0 normalise each side, q (+-T(|x - SP|) - q0).
struct GhsCurve {
  int branch;
  float u;
  float B1;
  float B2;
  float D3;
  float E3;
  float B4;
  float q;
  float q0;
  float LP;
  float SP;
  float HP;
};

float ghsApply(float x, GhsCurve g) {
  if (x < 0.0) x = 0.0;
  if (g.u <= 1e-12) return x;
  if (x <= g.LP) return g.B1 * x;
  if (x >= g.HP) return 1.0 - g.B4 * (1.0 - x);
  bool above = x >= g.SP;
  float t = above ? x - g.SP : g.SP - x;
  float T;
  if (g.branch == 0) {
    T = -expm1Guarded(-g.u * t);
  } else if (g.branch == -1) {
    T = log1pGuarded(g.u * t);
  } else {
    T = -expm1Guarded(g.E3 * log1pGuarded(g.D3 * t)) * (g.B2 / g.q);
  }
  return g.q * ((above ? T : -T) - g.q0);
}

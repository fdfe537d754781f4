// The tone curves, transcribed from the host's float evaluation (stretch::mtf::curve,
// stretch::asinh::curve, stretch::ghs::apply), so that a pass and the host agree per
// value. Branch-free: every alternative is computed and the right one selected, since
// lanes run both sides of a branch anyway. GLSL has neither expm1 nor log1p: the
// guarded forms below keep their relative precision near 0, where the plain ones cancel.

// ln(1 + z) for z > -1: near 0 as 2 atanh(z / (2 + z)) by its series.
float log1pGuarded(float z) {
  float s = z / (2.0 + z);
  float s2 = s * s;
  float series = 2.0 * s * (1.0 + s2 * (1.0 / 3.0 + s2 * (1.0 / 5.0 + s2 * (1.0 / 7.0))));
  return abs(z) < 0.25 ? series : log(1.0 + z);
}

// e^z - 1: near 0 as its Taylor series to z^7.
float expm1Guarded(float z) {
  float series = z * (1.0 + z * (1.0 / 2.0) *
                                (1.0 + z * (1.0 / 3.0) *
                                           (1.0 + z * (1.0 / 4.0) *
                                                      (1.0 + z * (1.0 / 5.0) *
                                                                 (1.0 + z * (1.0 / 6.0) * (1.0 + z * (1.0 / 7.0)))))));
  return abs(z) < 0.25 ? series : exp(z) - 1.0;
}

// asinh(z) for z >= 0 as ln(1 + z + z^2 / (1 + sqrt(1 + z^2))), which keeps its digits
// for small z; a z so large that z^2 overflows gives infinity.
float asinhPositive(float z) {
  return log1pGuarded(z + z * z / (1.0 + sqrt(1.0 + z * z)));
}

// The midtones transfer function: 0 at or below 0, 1 at or above 1, x itself for a
// midtone within 1e-6 of 0.5.
float mtfCurve(float x, float m) {
  float c = clamp(x, 0.0, 1.0);
  float y = (1.0 - m) * c / ((1.0 - m) * c + m * (1.0 - c));
  y = abs(m - 0.5) < 1e-6 ? x : y;
  return x <= 0.0 ? 0.0 : (x >= 1.0 ? 1.0 : y);
}

// asinh(s x) / asinh(s), 0 at or below x = 0; s is raised to at least 1e-6.
float asinhCurve(float x, float s) {
  s = max(s, 1e-6);
  float c = asinhPositive(s);
  float y = asinhPositive(s * max(x, 0.0)) / c;
  return x <= 0.0 || !(c > 1e-12) ? 0.0 : y;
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
  x = max(x, 0.0);
  float t = abs(x - g.SP);
  // The branch is the same for every pixel of a pass.
  float T;
  if (g.branch == 0) {
    T = -expm1Guarded(-g.u * t);
  } else if (g.branch == -1) {
    T = log1pGuarded(g.u * t);
  } else {
    T = -expm1Guarded(g.E3 * log1pGuarded(g.D3 * t)) * (g.B2 / g.q);
  }
  float y = g.q * ((x >= g.SP ? T : -T) - g.q0);
  y = x >= g.HP ? 1.0 - g.B4 * (1.0 - x) : y;
  y = x <= g.LP ? g.B1 * x : y;
  return g.u <= 1e-12 ? x : y;
}

// What the kappa passes share: the sample's normalisation and finiteness, and the
// running statistics.

// Whether every colour is finite, tested on the bits: the compiler may take every float
// for finite and fold isnan away.
bool finiteSample(vec3 v) {
  return all(notEqual(floatBitsToUint(v) & uvec3(0x7f800000u), uvec3(0x7f800000u)));
}

// A placed value made comparable across frames: (raw - bg) x scale + refBg, with the
// uniforms bg, refBg and scale. False where it is not finite: a NaN or infinite sample
// is missing, like a rejected one.
bool normalisedSample(vec3 raw, out vec3 value) {
  value = (raw - bg) * scale + refBg;
  return finiteSample(value);
}

// Adds a weighted sample to running weighted statistics (Welford's update): a.rgb the
// mean, a.a the weight, b.rgb the weighted sum of squared deviations from the mean, b.a
// the count. Sums of squares of raw values cancel catastrophically in 32-bit floats at
// camera values (a flat near 13000 ADU has squares near 1.7e8), which collapsed sigma
// and rejected every sample of a pixel.
void kappaAccumulate(inout vec4 a, inout vec4 b, vec3 v, float weight) {
  float total = a.a + weight;
  vec3 delta = v - a.rgb;
  vec3 mean = a.rgb + delta * (weight / total);
  b = vec4(b.rgb + weight * delta * (v - mean), b.a + 1.0);
  a = vec4(mean, total);
}

// Mean and standard deviation (at least sqrt(varEps)) of statistics made by
// kappaAccumulate.
bool kappaEstimate(vec4 a, vec4 b, float varEps, out vec3 mean, out vec3 sigma) {
  mean = vec3(0.0);
  sigma = vec3(0.0);
  if (!(a.a > 0.0)) return false;
  mean = a.rgb;
  sigma = sqrt(max(b.rgb / a.a, vec3(varEps)));
  return true;
}

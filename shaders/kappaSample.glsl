// The normalised sample of a frame for output pixel p, shared by the kappa passes.

// Whether every colour is finite, tested on the bits: the compiler may take every float
// for finite and fold isnan away.
bool finiteSample(vec3 v) {
  return all(notEqual(floatBitsToUint(v) & uvec3(0x7f800000u), uvec3(0x7f800000u)));
}

// Needs u_image and the uniforms col0..col2 (output position to frame position, FITS
// 1-based), bg, refBg and scale. Pixel p's centre is p + 1 in 1-based positions; the
// frame is read bilinearly at the placed position, back in 0-based pixels, with its
// edge pixels continued half a pixel outward. False outside the frame and where the
// sample is not finite: a NaN or infinite sample is missing, like a rejected one.
bool frameSample(ivec2 p, out vec3 value) {
  vec3 placed = col0 * float(p.x + 1) + col1 * float(p.y + 1) + col2;
  value = vec3(0.0);
  if (abs(placed.z) < 1e-8) return false;
  vec2 f = placed.xy / placed.z - 1.0;
  ivec2 size = imageSize(u_image);
  if (!(f.x >= -0.5 && f.y >= -0.5 && f.x <= float(size.x) - 0.5 && f.y <= float(size.y) - 0.5)) return false;
  vec2 base = floor(f);
  vec2 t = f - base;
  ivec2 b = ivec2(base);
  ivec2 hi = size - 1;
  vec3 v00 = imageLoad(u_image, clamp(b, ivec2(0), hi)).rgb;
  vec3 v10 = imageLoad(u_image, clamp(b + ivec2(1, 0), ivec2(0), hi)).rgb;
  vec3 v01 = imageLoad(u_image, clamp(b + ivec2(0, 1), ivec2(0), hi)).rgb;
  vec3 v11 = imageLoad(u_image, clamp(b + ivec2(1, 1), ivec2(0), hi)).rgb;
  // Exact at whole positions: a zero weight never mixes in a neighbour.
  vec3 top = t.x == 0.0 ? v00 : mix(v00, v10, t.x);
  vec3 bottom = t.x == 0.0 ? v01 : mix(v01, v11, t.x);
  vec3 raw = t.y == 0.0 ? top : mix(top, bottom, t.y);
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

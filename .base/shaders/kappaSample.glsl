// The normalised sample of a frame for output pixel p, shared by the kappa passes
// that read the frame itself.
#include "kappaNormalise.glsl"

// The frame's value at output pixel p, placed and not yet normalised. Needs u_image
// and the uniforms col0..col2 (output position to frame position, FITS 1-based).
// Pixel p's centre is p + 1 in 1-based positions; the frame is read bilinearly at the
// placed position, back in 0-based pixels, with its edge pixels continued half a pixel
// outward. False outside the frame.
bool placedRaw(ivec2 p, out vec3 raw) {
  vec3 placed = col0 * float(p.x + 1) + col1 * float(p.y + 1) + col2;
  raw = vec3(0.0);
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
  raw = t.y == 0.0 ? top : mix(top, bottom, t.y);
  return true;
}

// The normalised sample of output pixel p (see placedRaw and normalisedSample). False
// outside the frame and where the sample is not finite.
bool frameSample(ivec2 p, out vec3 value) {
  vec3 raw;
  value = vec3(0.0);
  if (!placedRaw(p, raw)) return false;
  return normalisedSample(raw, value);
}

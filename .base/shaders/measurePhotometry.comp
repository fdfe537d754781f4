#version 450
// Aperture photometry of listed stars in a linear RGBA image, one work group per star
// (the group's x index, so the host may dispatch any range of stars). Positions are
// FITS 1-based; the pixel (i, j) has its centre at (i + 1, j + 1). A pixel belongs to
// the aperture when its centre lies within kAperture of the star, to the sky annulus
// when within [kAnnulusInner, kAnnulusOuter). The sky level is the annulus mean after
// one 3-sigma clip (neighbouring stars fall out), and each flux is the aperture's sum
// less that level per aperture pixel.
//
// Output item, 20 words per star: 0-2 fluxes R, G, B; 4-6 sky levels R, G, B; 8-10
// sky sigmas R, G, B; 12 aperture pixels; 13 sky pixels kept; 14 peak value of the
// aperture (largest channel); 15 aperture radius; 16 green signal-to-noise; 17 status;
// 18 valid; 19 saturated. Status: 0 measured, 1 aperture crosses the image edge,
// 2 too few sky pixels, 3 a flux not finite or not positive.
//
// The star's scratch (72 vec4) carries the group's reductions in its first 64 slots.

layout(local_size_x = 64) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(std430, binding = 1) readonly buffer InPos { vec2 positions[]; } u_inPos;
layout(std430, binding = 2) writeonly buffer OutItems { uint words[]; } u_outItems;
layout(std430, binding = 3) buffer Scratch { vec4 slots[]; } u_scratch;
layout(binding = 4) uniform Params {
  int w;
  int h;
  int nStars;
};

const float kAperture = 6.0;
const float kAnnulusInner = 9.0;
const float kAnnulusOuter = 13.0;
const float kSaturation = 0.98;
const uint kGroup = 64u;
const uint kSlots = 72u;
const float kMinSky = 16.0;

uint star;
uint lid;

bool finite3(vec3 v) { return !any(isnan(v)) && !any(isinf(v)); }

// Sum (or maximum) of one vec4 over the group, through the star's scratch slots;
// every invocation gets the result.
vec4 reduce(vec4 v, bool takeMax) {
  uint base = star * kSlots;
  u_scratch.slots[base + lid] = v;
  memoryBarrierBuffer();
  barrier();
  for (uint stride = kGroup / 2u; stride > 0u; stride >>= 1) {
    if (lid < stride) {
      vec4 a = u_scratch.slots[base + lid];
      vec4 b = u_scratch.slots[base + lid + stride];
      u_scratch.slots[base + lid] = takeMax ? max(a, b) : a + b;
    }
    memoryBarrierBuffer();
    barrier();
  }
  vec4 result = u_scratch.slots[base];
  barrier();  // every invocation has read it before the next reduction writes
  return result;
}

void main() {
  star = gl_WorkGroupID.x;
  lid = gl_LocalInvocationID.x;
  if (star >= uint(nStars)) return;

  vec2 centre = u_inPos.positions[star] - vec2(1.0);
  ivec2 lo = ivec2(floor(centre - kAnnulusOuter));
  ivec2 hi = ivec2(ceil(centre + kAnnulusOuter));
  ivec2 box = hi - lo + 1;
  uint count = uint(box.x * box.y);
  bool usable = finite3(vec3(centre, 0.0)) && count > 0u && count < 4096u;
  if (!usable) count = 0u;

  vec4 aperture = vec4(0.0);  // rgb sum, pixel count
  vec4 sky = vec4(0.0);
  vec4 skySquares = vec4(0.0);
  vec4 peak = vec4(0.0);
  bool edge = false;
  for (uint i = lid; i < count; i += kGroup) {
    ivec2 p = lo + ivec2(int(i) % box.x, int(i) / box.x);
    float d2 = dot(vec2(p) - centre, vec2(p) - centre);
    bool inAperture = d2 <= kAperture * kAperture;
    bool inSky = d2 >= kAnnulusInner * kAnnulusInner && d2 < kAnnulusOuter * kAnnulusOuter;
    if (!inAperture && !inSky) continue;
    if (p.x < 0 || p.y < 0 || p.x >= w || p.y >= h) {
      edge = edge || inAperture;
      continue;
    }
    vec3 v = imageLoad(u_image, p).rgb;
    if (!finite3(v)) continue;
    if (inAperture) {
      aperture += vec4(v, 1.0);
      peak = max(peak, vec4(max(v.r, max(v.g, v.b))));
    } else {
      sky += vec4(v, 1.0);
      skySquares += vec4(v * v, 0.0);
    }
  }
  aperture = reduce(aperture, false);
  peak = reduce(peak, true);
  vec4 edges = reduce(vec4(edge ? 1.0 : 0.0), false);
  sky = reduce(sky, false);
  skySquares = reduce(skySquares, false);

  vec3 mean = sky.w > 0.0 ? sky.rgb / sky.w : vec3(0.0);
  vec3 sigma = sky.w > 0.0 ? sqrt(max(skySquares.rgb / sky.w - mean * mean, vec3(0.0))) : vec3(0.0);

  // The clipped sky: annulus pixels within 3 sigma of the mean in every channel.
  vec4 kept = vec4(0.0);
  vec4 keptSquares = vec4(0.0);
  for (uint i = lid; i < count; i += kGroup) {
    ivec2 p = lo + ivec2(int(i) % box.x, int(i) / box.x);
    float d2 = dot(vec2(p) - centre, vec2(p) - centre);
    if (d2 < kAnnulusInner * kAnnulusInner || d2 >= kAnnulusOuter * kAnnulusOuter) continue;
    if (p.x < 0 || p.y < 0 || p.x >= w || p.y >= h) continue;
    vec3 v = imageLoad(u_image, p).rgb;
    if (!finite3(v) || any(greaterThan(abs(v - mean), 3.0 * sigma + 1e-12))) continue;
    kept += vec4(v, 1.0);
    keptSquares += vec4(v * v, 0.0);
  }
  kept = reduce(kept, false);
  keptSquares = reduce(keptSquares, false);
  if (lid != 0u) return;

  vec3 level = kept.w > 0.0 ? kept.rgb / kept.w : vec3(0.0);
  vec3 spread = kept.w > 0.0 ? sqrt(max(keptSquares.rgb / kept.w - level * level, vec3(0.0))) : vec3(0.0);
  vec3 flux = aperture.rgb - level * aperture.w;
  float snr = spread.g > 0.0 ? flux.g / (spread.g * sqrt(max(aperture.w, 1.0))) : 0.0;

  uint status = 0u;
  if (!usable || edges.x > 0.0) status = 1u;
  else if (kept.w < kMinSky) status = 2u;
  else if (!finite3(flux) || any(lessThanEqual(flux, vec3(0.0)))) status = 3u;

  uint o = star * 20u;
  u_outItems.words[o + 0u] = floatBitsToUint(flux.r);
  u_outItems.words[o + 1u] = floatBitsToUint(flux.g);
  u_outItems.words[o + 2u] = floatBitsToUint(flux.b);
  u_outItems.words[o + 4u] = floatBitsToUint(level.r);
  u_outItems.words[o + 5u] = floatBitsToUint(level.g);
  u_outItems.words[o + 6u] = floatBitsToUint(level.b);
  u_outItems.words[o + 8u] = floatBitsToUint(spread.r);
  u_outItems.words[o + 9u] = floatBitsToUint(spread.g);
  u_outItems.words[o + 10u] = floatBitsToUint(spread.b);
  u_outItems.words[o + 12u] = floatBitsToUint(aperture.w);
  u_outItems.words[o + 13u] = floatBitsToUint(kept.w);
  u_outItems.words[o + 14u] = floatBitsToUint(peak.x);
  u_outItems.words[o + 15u] = floatBitsToUint(kAperture);
  u_outItems.words[o + 16u] = floatBitsToUint(snr);
  u_outItems.words[o + 17u] = status;
  u_outItems.words[o + 18u] = status == 0u ? 1u : 0u;
  u_outItems.words[o + 19u] = peak.x >= kSaturation ? 1u : 0u;
}

#version 450
// Composes the base exposure with up to two donors. The host's transforms map base
// pixels to donor pixels in FITS 1-based positions, so base pixel p is looked up at
// T (p + 1) - 1 in the donor's 0-based pixel centres, and read with Lanczos-3. A donor
// brought to the base's brightness is scale * value + bias per channel. The base gives
// way to donor 0 where its brightest channel nears the clip level (fully at the clip,
// ramping in over `feather` below it), and donor 0 to donor 1 where donor 0's own
// brightest channel does; a donor whose footprint does not hold the pixel gives no
// help. The mask holds the share of the result taken from the donors (grey, alpha 1).
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_base;
layout(binding = 1, rgba32f) uniform readonly image2D u_donor0;
layout(binding = 2, rgba32f) uniform readonly image2D u_donor1;
layout(binding = 3, rgba32f) uniform writeonly image2D u_image;
layout(binding = 4, rgba32f) uniform writeonly image2D u_mask;
layout(binding = 5) uniform Params {
  vec4 d0c0;
  vec4 d0c1;
  vec4 d0c2;
  vec4 d1c0;
  vec4 d1c1;
  vec4 d1c2;
  vec4 d0affine;  // bias red, green, blue, scale
  vec4 d1affine;
  vec4 donorSize;  // donor 0 width, height, donor 1 width, height
  vec4 ctrl;       // donor 0 in use, donor 1 in use, clip, feather
};

// The donor position (0-based) of base pixel p through the columns of a transform.
vec2 donorPosition(ivec2 p, vec4 c0, vec4 c1, vec4 c2) {
  vec2 q = vec2(p) + 1.0;
  vec3 m = c0.xyz * q.x + c1.xyz * q.y + c2.xyz;
  return m.xy / m.z - 1.0;
}

bool inside(vec2 s, vec2 size) { return all(greaterThanEqual(s, vec2(0.0))) && all(lessThanEqual(s, size - 1.0)); }

vec3 donorTexel(int donor, ivec2 q) {
  return donor == 0 ? imageLoad(u_donor0, q).rgb : imageLoad(u_donor1, q).rgb;
}

// The Lanczos-3 weights of the six taps floor(t) - 2 ... floor(t) + 3 for the
// fraction f of t, normalised to sum 1.
void lanczosWeights(float f, out float w[6]) {
  const float pi = 3.14159265358979;
  float sum = 0.0;
  for (int k = 0; k < 6; ++k) {
    float x = abs(float(k - 2) - f);
    float px = pi * x;
    w[k] = x < 1e-5 ? 1.0 : 3.0 * sin(px) * sin(px / 3.0) / (px * px);
    sum += w[k];
  }
  for (int k = 0; k < 6; ++k) w[k] /= sum;
}

// The donor at s, read with Lanczos-3, which keeps the height of star cores that fall
// between pixels (bilinear reading flattens them). Taps past the edge repeat it. The
// result is held at or above the least of the four nearest pixels, so the kernel's
// negative lobes leave no dark rings beside bright stars.
vec3 lanczos3(int donor, vec2 s, ivec2 size) {
  ivec2 i = ivec2(floor(s));
  vec2 f = s - vec2(i);
  float wx[6];
  float wy[6];
  lanczosWeights(f.x, wx);
  lanczosWeights(f.y, wy);
  vec3 sum = vec3(0.0);
  for (int ky = 0; ky < 6; ++ky) {
    int y = clamp(i.y + ky - 2, 0, size.y - 1);
    vec3 row = vec3(0.0);
    for (int kx = 0; kx < 6; ++kx) row += wx[kx] * donorTexel(donor, ivec2(clamp(i.x + kx - 2, 0, size.x - 1), y));
    sum += wy[ky] * row;
  }
  ivec2 j = min(i + 1, size - 1);
  vec3 least = min(min(donorTexel(donor, i), donorTexel(donor, ivec2(j.x, i.y))),
                   min(donorTexel(donor, ivec2(i.x, j.y)), donorTexel(donor, j)));
  return max(sum, least);
}

// How far a value has gone into the clip: 0 below clip - feather, 1 at the clip.
float clipWeight(vec3 value) {
  float v = max(value.r, max(value.g, value.b));
  float clip = ctrl.z;
  float feather = ctrl.w;
  if (feather <= 0.0) return v >= clip ? 1.0 : 0.0;
  return smoothstep(clip - feather, clip, v);
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_image)))) return;
  vec4 base = imageLoad(u_base, p);

  bool use0 = false;
  bool use1 = false;
  vec3 raw0 = vec3(0.0);
  vec3 value0 = vec3(0.0);
  vec3 value1 = vec3(0.0);
  if (ctrl.x > 0.5) {
    vec2 s = donorPosition(p, d0c0, d0c1, d0c2);
    if (inside(s, donorSize.xy)) {
      use0 = true;
      raw0 = lanczos3(0, s, ivec2(donorSize.xy));
      value0 = d0affine.w * raw0 + d0affine.xyz;
    }
  }
  if (ctrl.y > 0.5) {
    vec2 s = donorPosition(p, d1c0, d1c1, d1c2);
    if (inside(s, donorSize.zw)) {
      use1 = true;
      value1 = d1affine.w * lanczos3(1, s, ivec2(donorSize.zw)) + d1affine.xyz;
    }
  }

  // The donors' own blend: donor 1 takes over where donor 0 clips too.
  vec3 donor = vec3(0.0);
  bool anyDonor = use0 || use1;
  if (use0) {
    donor = use1 ? mix(value0, value1, clipWeight(raw0)) : value0;
  } else if (use1) {
    donor = value1;
  }
  float share = anyDonor ? clipWeight(base.rgb) : 0.0;
  imageStore(u_image, p, vec4(mix(base.rgb, donor, share), base.a));
  imageStore(u_mask, p, vec4(share, share, share, 1.0));
}

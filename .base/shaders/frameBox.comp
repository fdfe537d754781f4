#version 450
// The displayed image reduced to the result's size: each result pixel is the mean of
// the source pixels its footprint touches, [x * sw / rw, ceil((x + 1) * sw / rw)) on
// each axis in exact integer steps, at most `span` of them per axis. Non-finite
// samples count as 0. With `srgb` the mean is clamped to [0, 1] and sRGB-encoded.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_source;
layout(binding = 1, rgba32f) uniform writeonly image2D u_result;
layout(binding = 2) uniform Params {
  int span;
  int srgb;
};

float finiteOrZero(float v) {
  return isnan(v) || isinf(v) ? 0.0 : v;
}

vec4 finiteOrZero(vec4 v) {
  return vec4(finiteOrZero(v.r), finiteOrZero(v.g), finiteOrZero(v.b), finiteOrZero(v.a));
}

float encode(float v) {
  v = clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? v * 12.92 : 1.055 * pow(v, 1.0 / 2.4) - 0.055;
}

// n / d for whole numbers below 2^30 without an integer division (which lavapipe runs
// lane by lane): the float quotient is within one of the true one, then corrected.
uvec2 divide(uvec2 n, uvec2 d, vec2 invD) {
  uvec2 q = uvec2(vec2(n) * invD);
  q -= uvec2(greaterThan(q * d, n));
  q += uvec2(lessThanEqual((q + 1u) * d, n));
  return q;
}

void main() {
  uvec2 p = gl_GlobalInvocationID.xy;
  uvec2 result = uvec2(imageSize(u_result));
  if (p.x >= result.x || p.y >= result.y) return;
  uvec2 source = uvec2(imageSize(u_source));
  vec2 invResult = 1.0 / vec2(result);
  uvec2 first = divide(p * source, result, invResult);
  uvec2 last = divide((p + 1u) * source + result - 1u, result, invResult);
  last = min(min(last, first + uvec2(max(span, 1))), source);
  vec4 sum = vec4(0.0);
  for (uint y = first.y; y < last.y; ++y) {
    for (uint x = first.x; x < last.x; ++x) {
      sum += finiteOrZero(imageLoad(u_source, ivec2(x, y)));
    }
  }
  vec4 mean = sum / float((last.x - first.x) * (last.y - first.y));
  vec4 encoded = vec4(encode(mean.r), encode(mean.g), encode(mean.b), clamp(mean.a, 0.0, 1.0));
  imageStore(u_result, ivec2(p), srgb != 0 ? encoded : mean);
}

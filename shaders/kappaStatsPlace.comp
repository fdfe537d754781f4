#version 450
// First kappa pass of a frame that is placed once: the pass of kappaStats, and each
// output pixel's placed value (red, green, blue; NaN where the frame does not cover
// it) into u_placed, rows top to bottom, for the later passes (kappaPlaced.glsl).
// u_placed holds the band of bandRows rows that p's row falls in.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform image2D u_statsA;
layout(binding = 2, rgba32f) uniform image2D u_statsB;
layout(std430, binding = 3) writeonly buffer Placed { float values[]; } u_placed;
layout(binding = 4) uniform Params {
  vec3 col0;
  vec3 col1;
  vec3 col2;
  vec3 bg;
  vec3 refBg;
  float scale;
  float weight;
  int bandRows;
};

#include "kappaSample.glsl"
#define KAPPA_STATS
#include "kappaPasses.glsl"

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_statsA)))) return;
  vec3 raw;
  if (!placedRaw(p, raw)) raw = vec3(uintBitsToFloat(0x7fc00000u));
  uint at = (uint(p.y % bandRows) * uint(imageSize(u_statsA).x) + uint(p.x)) * 3u;
  u_placed.values[at] = raw.r;
  u_placed.values[at + 1u] = raw.g;
  u_placed.values[at + 2u] = raw.b;
  vec3 v;
  if (!normalisedSample(raw, v)) return;
  kappaPass(p, v);
}

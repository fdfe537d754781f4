#version 450
// Luminance of a raw Bayer mosaic at full resolution: red, green and blue each
// interpolated bilinearly from their own photosites (cfaBilinear.glsl) and weighted
// as "luma" weighs them. The mosaic value is read from red.
#include "luminance.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_raw;
layout(binding = 1, r32f) uniform writeonly image2D u_luma;
layout(binding = 2) uniform Params {
  int phaseX;
  int phaseY;
};

float cfaSample(ivec2 q) { return finiteOrZero(imageLoad(u_raw, q).r); }

#include "cfaBilinear.glsl"

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(u_luma);
  if (p.x >= size.x || p.y >= size.y) return;
  vec3 rgb = cfaBilinear(p, size, phaseX, phaseY);
  imageStore(u_luma, p, vec4(finiteOrZero(dot(rgb, kLumaWeights))));
}

#version 450
// One luminance value per pixel of a color image.
#include "luminance.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, r32f) uniform writeonly image2D u_luma;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(u_luma);
  if (p.x >= size.x || p.y >= size.y) return;
  float v = dot(imageLoad(u_image, p).rgb, kLumaWeights);
  imageStore(u_luma, p, vec4(finiteOrZero(v)));
}

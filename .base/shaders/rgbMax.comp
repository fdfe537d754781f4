#version 450
// The per-pixel largest of the red, green and blue channels, as one channel; a value
// that is not finite counts as 0.
#include "luminance.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, r32f) uniform writeonly image2D u_out;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_out)))) return;
  vec3 c = imageLoad(u_image, p).rgb;
  float v = max(finiteOrZero(c.r), max(finiteOrZero(c.g), finiteOrZero(c.b)));
  imageStore(u_out, p, vec4(v));
}

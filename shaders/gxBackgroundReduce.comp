#version 450
// Per-cell sums for the background correction's levels: one invocation per cell of
// cell x cell pixels adds the image's color (non-finite as 0) into rgb and the
// predicted background's three channels at each pixel into alpha.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform readonly image2D u_map;
layout(binding = 2, rgba32f) uniform writeonly image2D u_sums;
layout(binding = 3) uniform Params {
  int srcW;
  int srcH;
  int cell;
  int mapW;
  int mapH;
};

#include "gxBackgroundMap.glsl"

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_sums)))) return;
  ivec2 from = p * cell;
  ivec2 to = min(from + cell, ivec2(srcW, srcH));
  vec4 sum = vec4(0.0);
  for (int y = from.y; y < to.y; ++y) {
    for (int x = from.x; x < to.x; ++x) {
      vec3 c = imageLoad(u_image, ivec2(x, y)).rgb;
      vec3 m = gxSampleMap(ivec2(x, y), ivec2(srcW, srcH), ivec2(mapW, mapH));
      sum += vec4(gxFinite(c) ? c : vec3(0.0), m.r + m.g + m.b);
    }
  }
  imageStore(u_sums, p, sum);
}

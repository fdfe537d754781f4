#version 450
// The third kappa pass (kappaClip) of a frame placed by kappaStatsPlace.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16) in;

layout(std430, binding = 0) readonly buffer Placed { float values[]; } u_placed;
layout(binding = 1, rgba32f) uniform readonly image2D u_statsA;
layout(binding = 2, rgba32f) uniform readonly image2D u_statsB;
layout(binding = 3, rgba32f) uniform image2D u_sum;
layout(binding = 4) uniform Params {
  vec3 bg;
  vec3 refBg;
  float scale;
  float weight;
  float kappa;
  float varEps;
  int channels;
  int bandRows;
};

#include "kappaPlaced.glsl"
#define KAPPA_CLIP
#include "kappaPasses.glsl"

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_sum)))) return;
  vec3 v;
  if (!placedSample(p, v)) return;
  kappaPass(p, v);
}

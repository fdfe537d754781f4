#version 450
// The second kappa pass (kappaRefine) of a frame placed by kappaStatsPlace.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16) in;

layout(std430, binding = 0) readonly buffer Placed { float values[]; } u_placed;
layout(binding = 1, rgba32f) uniform readonly image2D u_statsA;
layout(binding = 2, rgba32f) uniform readonly image2D u_statsB;
layout(binding = 3, rgba32f) uniform image2D u_outA;
layout(binding = 4, rgba32f) uniform image2D u_outB;
layout(binding = 5) uniform Params {
  vec3 bg;
  vec3 refBg;
  float scale;
  float weight;
  float winsorK;
  float varEps;
  int channels;
  int bandRows;
};

#include "kappaPlaced.glsl"
#define KAPPA_REFINE
#include "kappaPasses.glsl"

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_outA)))) return;
  vec3 v;
  if (!placedSample(p, v)) return;
  kappaPass(p, v);
}

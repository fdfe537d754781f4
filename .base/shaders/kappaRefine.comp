#version 450
// Second kappa pass: accumulates the samples again, each limited to winsorK standard
// deviations around the first pass's mean, into u_outA and u_outB (same encoding).
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform readonly image2D u_statsA;
layout(binding = 2, rgba32f) uniform readonly image2D u_statsB;
layout(binding = 3, rgba32f) uniform image2D u_outA;
layout(binding = 4, rgba32f) uniform image2D u_outB;
layout(binding = 5) uniform Params {
  vec3 col0;
  vec3 col1;
  vec3 col2;
  vec3 bg;
  vec3 refBg;
  float scale;
  float weight;
  float winsorK;
  float varEps;
};

#include "kappaSample.glsl"
#define KAPPA_REFINE
#include "kappaPasses.glsl"

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_outA)))) return;
  vec3 v;
  if (!frameSample(p, v)) return;
  kappaPass(p, v);
}

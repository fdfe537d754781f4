#version 450
// First kappa pass: adds the frame's weighted samples to the running statistics of
// every output pixel it covers (mean and weight in u_statsA, squared deviations and
// count in u_statsB; see kappaAccumulate).
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform image2D u_statsA;
layout(binding = 2, rgba32f) uniform image2D u_statsB;
layout(binding = 3) uniform Params {
  vec3 col0;
  vec3 col1;
  vec3 col2;
  vec3 bg;
  vec3 refBg;
  float scale;
  float weight;
};

#include "kappaSample.glsl"
#define KAPPA_STATS
#include "kappaPasses.glsl"

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_statsA)))) return;
  vec3 v;
  if (!frameSample(p, v)) return;
  kappaPass(p, v);
}

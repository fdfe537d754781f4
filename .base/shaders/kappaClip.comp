#version 450
// Third kappa pass: adds the weighted sample and its weight to u_sum when every color
// lies within kappa standard deviations of the refined mean.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform readonly image2D u_statsA;
layout(binding = 2, rgba32f) uniform readonly image2D u_statsB;
layout(binding = 3, rgba32f) uniform image2D u_sum;
layout(binding = 4) uniform Params {
  vec3 col0;
  vec3 col1;
  vec3 col2;
  vec3 bg;
  vec3 refBg;
  float scale;
  float weight;
  float kappa;
  float varEps;
};

#include "kappaSample.glsl"
#define KAPPA_CLIP
#include "kappaPasses.glsl"

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_sum)))) return;
  vec3 v;
  if (!frameSample(p, v)) return;
  kappaPass(p, v);
}

#version 450
// Second drizzle pass: the drops again, each value limited to winsorK standard
// deviations around the first pass's mean of its color.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform readonly image2D u_statsSum;
layout(binding = 2, rgba32f) uniform readonly image2D u_statsSq;
layout(binding = 3, rgba32f) uniform readonly image2D u_statsWeight;
layout(binding = 4, rgba32f) uniform image2D u_outSum;
layout(binding = 5, rgba32f) uniform image2D u_outSq;
layout(binding = 6, rgba32f) uniform image2D u_outWeight;
layout(binding = 7) uniform Params {
  vec3 col0;
  vec3 col1;
  vec3 col2;
  vec3 invCol0;
  vec3 invCol1;
  vec3 invCol2;
  vec3 bg;
  vec3 refBg;
  float scale;
  float weight;
  float outScale;
  float pixfrac;
  int phaseX;
  int phaseY;
  int originY;
  int rows;
  float winsorK;
  float varEps;
};

#include "cfaDrizzleDrop.glsl"

void main() {
  ivec2 local = ivec2(gl_GlobalInvocationID.xy);
  if (local.x >= imageSize(u_outSum).x || local.y >= rows) return;
  ivec2 pixel = local + ivec2(0, originY);
  vec3 statsW = imageLoad(u_statsWeight, local).rgb;
  vec3 mean = imageLoad(u_statsSum, local).rgb / max(statsW, vec3(1e-30));
  vec3 sigma = sqrt(max(imageLoad(u_statsSq, local).rgb / max(statsW, vec3(1e-30)) - mean * mean, vec3(varEps)));
  ivec2 lo, hi;
  siteRange(pixel, lo, hi);
  vec3 sum = vec3(0.0), sq = vec3(0.0), w = vec3(0.0);
  for (int y = lo.y; y <= hi.y; ++y) {
    for (int x = lo.x; x <= hi.x; ++x) {
      ivec2 site = ivec2(x, y);
      vec2 c0, c1, c2, c3;
      dropCorners(site, c0, c1, c2, c3);
      float a = overlapArea(c0, c1, c2, c3, vec2(pixel)) * weight;
      int c = siteColor(site);
      float v = siteValue(site, c);
      // A drop that misses the pixel or holds no finite value adds nothing.
      bool used = a > 0.0 && finiteValue(v);
      a = used ? a : 0.0;
      v = used ? clamp(v, mean[c] - winsorK * sigma[c], mean[c] + winsorK * sigma[c]) : 0.0;
      sum[c] += a * v;
      sq[c] += a * v * v;
      w[c] += a;
    }
  }
  imageStore(u_outSum, local, imageLoad(u_outSum, local) + vec4(sum, 0.0));
  imageStore(u_outSq, local, imageLoad(u_outSq, local) + vec4(sq, 0.0));
  imageStore(u_outWeight, local, imageLoad(u_outWeight, local) + vec4(w, 0.0));
}

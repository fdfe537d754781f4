#version 450
// Per-cell clipped channel means of an RGBA image: the pixels whose luminance lies
// no more than kappa noise below and alpha noise above the cell's level. Writes
// (red, green, blue, pixels kept); a cell without level or kept pixels gets 0.
#include "backgroundCommon.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform readonly image2D u_mean;
layout(binding = 2, rgba32f) uniform writeonly image2D u_out;
layout(binding = 3) uniform Params {
  int srcW;
  int srcH;
  int gridW;
  int gridH;
  int cell;
  float kappa;
  float alpha;
};

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (g.x >= gridW || g.y >= gridH) return;
  vec4 stats = imageLoad(u_mean, g);
  if (!(stats.z > 0.0)) {
    imageStore(u_out, g, vec4(0.0));
    return;
  }
  float lo = stats.x - kappa * stats.y;
  float hi = stats.x + alpha * stats.y;
  ivec2 origin = g * cell;
  ivec2 end = min(origin + ivec2(cell), ivec2(srcW, srcH));
  vec3 sum = vec3(0.0);
  uint n = 0u;
  for (int y = origin.y; y < end.y; ++y) {
    for (int x = origin.x; x < end.x; ++x) {
      vec3 c = imageLoad(u_image, ivec2(x, y)).rgb;
      if (!finite3(c)) continue;
      float v = luminance(c);
      if (v < lo || v > hi) continue;
      sum += c - vec3(stats.x);
      ++n;
    }
  }
  imageStore(u_out, g, n == 0u ? vec4(0.0) : vec4(vec3(stats.x) + sum / float(n), float(n)));
}

#version 450
// Quartile chain, step 3: counts the finite values by the 12 leading bits of their
// order key into 4096 bins. Each invocation takes 4 x 4 blocks of pixels with a grid
// stride.
#include "histogramCommon.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, r32f) uniform readonly image2D u_input;
layout(std430, binding = 1) buffer Bins { uint counts[]; } u_bins;
layout(std430, binding = 2) readonly buffer Range {
  float minimum;
  float maximum;
  float invRange;
  uint count;
} u_range;

shared uint localBins[kKeyTopBins];

void main() {
  if (u_range.count == 0u) return;
  uint lid = gl_LocalInvocationIndex;
  for (uint i = lid; i < kKeyTopBins; i += kGroupSize) localBins[i] = 0u;
  barrier();

  ivec2 size = imageSize(u_input);
  uint blocksX = (uint(size.x) + 3u) / 4u;
  uint blocks = blocksX * ((uint(size.y) + 3u) / 4u);
  uint stride = gl_NumWorkGroups.x * kGroupSize;
  for (uint b = gl_WorkGroupID.x * kGroupSize + lid; b < blocks; b += stride) {
    ivec2 origin = ivec2(b % blocksX, b / blocksX) * 4;
    for (int dy = 0; dy < 4; ++dy) {
      for (int dx = 0; dx < 4; ++dx) {
        ivec2 p = origin + ivec2(dx, dy);
        if (p.x >= size.x || p.y >= size.y) continue;
        float v = imageLoad(u_input, p).r;
        if (histogramFinite(v)) atomicAdd(localBins[histogramKey(v) >> 20], 1u);
      }
    }
  }
  barrier();
  for (uint i = lid; i < kKeyTopBins; i += kGroupSize) {
    if (localBins[i] != 0u) atomicAdd(u_bins.counts[i], localBins[i]);
  }
}

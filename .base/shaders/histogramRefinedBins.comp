#version 450
// Quartile chain, steps 5 and 7: counts the values whose order key begins with a
// statistic's chosen bits by the next 10 bits, into 1024 bins for each statistic
// (lower quartile first, then the median).
#include "histogramCommon.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, r32f) uniform readonly image2D u_input;
layout(std430, binding = 1) buffer Bins { uint counts[]; } u_bins;
layout(std430, binding = 2) readonly buffer Refine {
  uint total;
  uint prefixBits;
  uint prefix[2];
  uint ranks[2];
  uint found[2];
} u_refine;

shared uint localBins[2u * kKeyStepBins];

void main() {
  if (u_refine.total == 0u) return;
  uint lid = gl_LocalInvocationIndex;
  for (uint i = lid; i < 2u * kKeyStepBins; i += kGroupSize) localBins[i] = 0u;
  barrier();

  uint shift = 32u - u_refine.prefixBits;
  bool use0 = u_refine.found[0] != 0u;
  bool use1 = u_refine.found[1] != 0u;
  uint prefix0 = u_refine.prefix[0];
  uint prefix1 = u_refine.prefix[1];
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
        if (!histogramFinite(v)) continue;
        uint key = histogramKey(v);
        uint head = key >> shift;
        uint next = (key >> (shift - kKeyStepBits)) & (kKeyStepBins - 1u);
        if (use0 && head == prefix0) atomicAdd(localBins[next], 1u);
        if (use1 && head == prefix1) atomicAdd(localBins[kKeyStepBins + next], 1u);
      }
    }
  }
  barrier();
  for (uint i = lid; i < 2u * kKeyStepBins; i += kGroupSize) {
    if (localBins[i] != 0u) atomicAdd(u_bins.counts[i], localBins[i]);
  }
}

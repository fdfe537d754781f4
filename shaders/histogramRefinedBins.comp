#version 450
// Quartile chain, step 5: counts the values of the two chosen coarse bins into 1024
// sub-bins each (lower quartile first, then the median). Membership is decided by the
// coarse binning itself, so the counts agree with the coarse pass exactly.
#include "histogramCommon.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, r32f) uniform readonly image2D u_input;
layout(std430, binding = 1) buffer Bins { uint counts[]; } u_bins;
layout(std430, binding = 2) readonly buffer Refine {
  float rangeMin;
  float invRange;
  float rangeMax;
  uint total;
  int bins[2];
  uint ranks[2];
} u_refine;

shared uint localBins[2u * kHistogramBins];

void main() {
  if (u_refine.total == 0u) return;
  uint lid = gl_LocalInvocationIndex;
  for (uint i = lid; i < 2u * kHistogramBins; i += kGroupSize) localBins[i] = 0u;
  barrier();

  float rangeMin = u_refine.rangeMin;
  float invRange = u_refine.invRange;
  int bin0 = u_refine.bins[0];
  int bin1 = u_refine.bins[1];
  vec2 range0 = histogramBinRange(bin0, rangeMin, u_refine.rangeMax, kHistogramBins);
  vec2 range1 = histogramBinRange(bin1, rangeMin, u_refine.rangeMax, kHistogramBins);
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
        int bin = histogramBin(v, rangeMin, invRange, kHistogramBins);
        if (bin < 0) continue;
        if (bin == bin0) atomicAdd(localBins[histogramSubBin(v, range0, kHistogramBins)], 1u);
        if (bin == bin1) atomicAdd(localBins[kHistogramBins + histogramSubBin(v, range1, kHistogramBins)], 1u);
      }
    }
  }
  barrier();
  for (uint i = lid; i < 2u * kHistogramBins; i += kGroupSize) {
    if (localBins[i] != 0u) atomicAdd(u_bins.counts[i], localBins[i]);
  }
}

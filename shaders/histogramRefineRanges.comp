#version 450
// Quartile chain, step 4: finds the coarse bins that hold the lower quartile and the
// median (ranks floor(count / 4) and floor(count / 2)) and the ranks inside them.
#include "histogramCommon.glsl"

// One invocation walks the bins; the rest of the group has nothing to do.
layout(local_size_x = 16, local_size_y = 16) in;

layout(std430, binding = 0) readonly buffer Bins { uint counts[]; } u_bins;
layout(std430, binding = 1) readonly buffer Range {
  float minimum;
  float maximum;
  float invRange;
  uint count;
} u_range;
layout(std430, binding = 2) writeonly buffer Refine {
  float rangeMin;
  float invRange;
  float rangeMax;
  uint total;
  int bins[2];   // coarse bin of each statistic, -1 when there is none
  uint ranks[2]; // rank of each statistic among the values of its bin
} u_refine;

void main() {
  if (gl_LocalInvocationIndex != 0u) return;
  uint total = 0u;
  for (uint i = 0u; i < kHistogramBins; ++i) total += u_bins.counts[i];
  u_refine.rangeMin = u_range.minimum;
  u_refine.invRange = u_range.invRange;
  u_refine.rangeMax = u_range.maximum;
  u_refine.total = total;
  uint targets[2] = uint[2](total / 4u, total / 2u);
  for (int s = 0; s < 2; ++s) {
    int found = -1;
    uint before = 0u;
    if (total != 0u) {
      for (uint i = 0u; i < kHistogramBins; ++i) {
        uint c = u_bins.counts[i];
        if (c != 0u && targets[s] < before + c) {
          found = int(i);
          break;
        }
        before += c;
      }
    }
    u_refine.bins[s] = found;
    u_refine.ranks[s] = found >= 0 ? targets[s] - before : 0u;
  }
}

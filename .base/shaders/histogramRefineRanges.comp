#version 450
// Quartile chain, step 4: finds the bins of the 4096 that hold the lower quartile and
// the median (ranks floor(count / 4) and floor(count / 2)) and the ranks inside them.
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
  uint total;
  uint prefixBits;  // leading key bits chosen so far
  uint prefix[2];   // those bits of each statistic (lower quartile, median)
  uint ranks[2];    // rank of each statistic among the values of its prefix
  uint found[2];    // 0 when there is no value
} u_refine;

void main() {
  if (gl_LocalInvocationIndex != 0u) return;
  uint total = 0u;
  for (uint i = 0u; i < kKeyTopBins; ++i) total += u_bins.counts[i];
  u_refine.total = total;
  u_refine.prefixBits = 12u;
  uint targets[2] = uint[2](total / 4u, total / 2u);
  for (int s = 0; s < 2; ++s) {
    uint found = 0u;
    uint bin = 0u;
    uint before = 0u;
    if (total != 0u) {
      for (uint i = 0u; i < kKeyTopBins; ++i) {
        uint c = u_bins.counts[i];
        if (c != 0u && targets[s] < before + c) {
          found = 1u;
          bin = i;
          break;
        }
        before += c;
      }
    }
    u_refine.found[s] = found;
    u_refine.prefix[s] = bin;
    u_refine.ranks[s] = found != 0u ? targets[s] - before : 0u;
  }
}

#version 450
// Quartile chain, step 6: extends each statistic's chosen key bits by the 10 of the
// bin of step 5 that holds its rank, and takes the rank inside that bin.
#include "histogramCommon.glsl"

// One invocation walks the bins; the rest of the group has nothing to do.
layout(local_size_x = 16, local_size_y = 16) in;

layout(std430, binding = 0) readonly buffer Bins { uint counts[]; } u_bins;
layout(std430, binding = 1) buffer Refine {
  uint total;
  uint prefixBits;
  uint prefix[2];
  uint ranks[2];
  uint found[2];
} u_refine;

void main() {
  if (gl_LocalInvocationIndex != 0u) return;
  for (uint s = 0u; s < 2u; ++s) {
    if (u_refine.found[s] == 0u) continue;
    uint rank = u_refine.ranks[s];
    uint before = 0u;
    uint found = 0u;
    for (uint k = 0u; k < kKeyStepBins; ++k) {
      uint c = u_bins.counts[s * kKeyStepBins + k];
      if (c != 0u && rank < before + c) {
        u_refine.prefix[s] = (u_refine.prefix[s] << kKeyStepBits) | k;
        u_refine.ranks[s] = rank - before;
        found = 1u;
        break;
      }
      before += c;
    }
    u_refine.found[s] = found;
  }
  u_refine.prefixBits += kKeyStepBits;
}

#version 450
// Quartile chain, step 8: the lower quartile and the median as the values whose
// order keys end in the bins of step 7 that hold their ranks, then the range: four
// floats for later passes and the host.
#include "histogramCommon.glsl"

// One invocation walks the bins; the rest of the group has nothing to do.
layout(local_size_x = 16, local_size_y = 16) in;

layout(std430, binding = 0) readonly buffer Bins { uint counts[]; } u_bins;
layout(std430, binding = 1) readonly buffer Refine {
  uint total;
  uint prefixBits;
  uint prefix[2];
  uint ranks[2];
  uint found[2];
} u_refine;
layout(std430, binding = 2) readonly buffer Range {
  float minimum;
  float maximum;
  float invRange;
  uint count;
} u_range;
layout(std430, binding = 3) writeonly buffer Result { vec4 stats; } u_result;

float statistic(uint s) {
  if (u_refine.total == 0u || u_refine.found[s] == 0u) return 0.0;
  uint rank = u_refine.ranks[s];
  uint before = 0u;
  for (uint k = 0u; k < kKeyStepBins; ++k) {
    uint c = u_bins.counts[s * kKeyStepBins + k];
    if (c != 0u && rank < before + c) return histogramKeyValue((u_refine.prefix[s] << kKeyStepBits) | k);
    before += c;
  }
  return 0.0;
}

void main() {
  if (gl_LocalInvocationIndex != 0u) return;
  bool any = u_range.count != 0u;
  u_result.stats = vec4(statistic(0u), statistic(1u), any ? u_range.minimum : 0.0,
                        any ? u_range.maximum : 0.0);
}

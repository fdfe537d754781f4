#version 450
// Quartile chain, step 6: the lower quartile and the median interpolated inside
// their sub-bins, then the range: four floats for later passes and the host.
#include "histogramCommon.glsl"

// One invocation walks the bins; the rest of the group has nothing to do.
layout(local_size_x = 16, local_size_y = 16) in;

layout(std430, binding = 0) readonly buffer Bins { uint counts[]; } u_bins;
layout(std430, binding = 1) readonly buffer Refine {
  float rangeMin;
  float invRange;
  float rangeMax;
  uint total;
  int bins[2];
  uint ranks[2];
} u_refine;
layout(std430, binding = 2) readonly buffer Range {
  float minimum;
  float maximum;
  float invRange;
  uint count;
} u_range;
layout(std430, binding = 3) writeonly buffer Result { vec4 stats; } u_result;

float statistic(int s) {
  int bin = u_refine.bins[s];
  if (u_refine.total == 0u || bin < 0) return 0.0;
  vec2 range = histogramBinRange(bin, u_refine.rangeMin, u_refine.rangeMax, kHistogramBins);
  uint rank = u_refine.ranks[s];
  uint base = uint(s) * kHistogramBins;
  uint before = 0u;
  for (uint k = 0u; k < kHistogramBins; ++k) {
    uint c = u_bins.counts[base + k];
    if (c != 0u && rank < before + c) {
      // The last sub-bin holds only the range's top: stay within the range.
      float position = min((float(k) + float(rank - before) / float(c)) / float(kHistogramBins - 1u), 1.0);
      return range.x + position * (range.y - range.x);
    }
    before += c;
  }
  return range.y;
}

void main() {
  if (gl_LocalInvocationIndex != 0u) return;
  bool any = u_range.count != 0u;
  u_result.stats = vec4(statistic(0), statistic(1), any ? u_range.minimum : 0.0,
                        any ? u_range.maximum : 0.0);
}

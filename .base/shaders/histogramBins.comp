#version 450
// Counts the finite values of an image inside [rangeMin, rangeMin + 1 / invRange]
// into 1024 bins, of every step-th pixel of every step-th row: each group counts into
// shared memory, then adds its non-empty bins.
#include "histogramCommon.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, r32f) uniform readonly image2D u_input;
layout(std430, binding = 1) buffer Bins { uint counts[]; } u_bins;
layout(binding = 2) uniform Params {
  float rangeMin;
  float invRange;
  int step;
};

shared uint localBins[kHistogramBins];

void main() {
  uint lid = gl_LocalInvocationIndex;
  for (uint i = lid; i < kHistogramBins; i += kGroupSize) localBins[i] = 0u;
  barrier();

  ivec2 size = imageSize(u_input);
  uint width = (uint(size.x) + uint(step) - 1u) / uint(step);
  uint pixels = width * ((uint(size.y) + uint(step) - 1u) / uint(step));
  uint stride = gl_NumWorkGroups.x * kGroupSize;
  uint first = gl_WorkGroupID.x * kGroupSize + lid;
  GridWalk walk = gridWalk(first, stride, width);
  for (uint i = first; i < pixels; i += stride, gridStep(walk)) {
    float v = imageLoad(u_input, step * walk.at).r;
    int bin = histogramBin(v, rangeMin, invRange, kHistogramBins);
    if (bin >= 0) atomicAdd(localBins[bin], 1u);
  }
  barrier();
  for (uint i = lid; i < kHistogramBins; i += kGroupSize) {
    if (localBins[i] != 0u) atomicAdd(u_bins.counts[i], localBins[i]);
  }
}

// The body of the key-sample passes: counts the finite values of every step-th pixel
// of every step-th row by the 12 leading bits of their order key, into 4096 bins
// whose widths follow the values' magnitude (an eighth of an octave each, at any
// scale), so that the host sees how the values spread over all magnitudes at once.
// Each group counts into shared memory, then adds its non-empty bins.
//
// The including shader declares "u_bins", the uniform "step" and, before the include:
//   ivec2 sampledSize();        the image's size
// and after it:
//   void countPixel(ivec2 p);   counts the pixel's values with countKey

shared uint localBins[kKeyTopBins];

void countKey(float v) {
  if (histogramFinite(v)) atomicAdd(localBins[histogramKey(v) >> 20], 1u);
}

void countPixel(ivec2 p);

void main() {
  uint lid = gl_LocalInvocationIndex;
  for (uint i = lid; i < kKeyTopBins; i += kGroupSize) localBins[i] = 0u;
  barrier();

  ivec2 size = sampledSize();
  uint width = (uint(size.x) + uint(step) - 1u) / uint(step);
  uint samples = width * ((uint(size.y) + uint(step) - 1u) / uint(step));
  uint stride = gl_NumWorkGroups.x * kGroupSize;
  uint first = gl_WorkGroupID.x * kGroupSize + lid;
  GridWalk walk = gridWalk(first, stride, width);
  for (uint i = first; i < samples; i += stride, gridStep(walk)) {
    countPixel(step * walk.at);
  }
  barrier();
  for (uint i = lid; i < kKeyTopBins; i += kGroupSize) {
    if (localBins[i] != 0u) atomicAdd(u_bins.counts[i], localBins[i]);
  }
}

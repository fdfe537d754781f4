#version 450
// One work group per sample box of 25 x 25 pixels around its centre: the medians of
// the box's channel average (the level) and of its red, green and blue values, over
// the pixels whose three channels are finite. Each median is found in two rounds of
// a shared histogram of histBins bins: over the box's range, then over the bin that
// holds the median. Writes (level, red, green, blue, usable pixels).
#include "histogramCommon.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_rgbImage;
layout(std430, binding = 1) readonly buffer Centers { ivec4 centers[]; } u_centers;
struct SampleStats {
  float level;
  float red;
  float green;
  float blue;
  uint count;
  uint reserved0;
  uint reserved1;
  uint reserved2;
};
layout(std430, binding = 2) buffer Stats { SampleStats stats[]; } u_stats;
layout(binding = 3) uniform Params {
  int sampleCount;
  int histBins;
  int sampleBase;
};

const int kHalfBox = 12;
const uint kBoxPixels = 625u;

shared float sValues[4][kBoxPixels];  // red, green, blue, level; NaN where unusable
shared uint sBins[kHistogramBins];
shared float sMin[kGroupSize];
shared float sMax[kGroupSize];
shared uint sCount;
shared int sBin;
shared uint sRank;
shared float sResult;

// The median of one channel of the box; every invocation of the group calls it.
float boxMedian(int channel, uint count, uint bins) {
  uint lid = gl_LocalInvocationIndex;
  float lo = histogramInfinity();
  float hi = -histogramInfinity();
  for (uint i = lid; i < kBoxPixels; i += kGroupSize) {
    float v = sValues[channel][i];
    if (isnan(v)) continue;
    lo = min(lo, v);
    hi = max(hi, v);
  }
  sMin[lid] = lo;
  sMax[lid] = hi;
  barrier();
  for (uint s = kGroupSize / 2u; s > 0u; s >>= 1u) {
    if (lid < s) {
      sMin[lid] = min(sMin[lid], sMin[lid + s]);
      sMax[lid] = max(sMax[lid], sMax[lid + s]);
    }
    barrier();
  }
  float rangeMin = sMin[0];
  float rangeMax = sMax[0];
  float span = rangeMax - rangeMin;
  float invRange = span > 1e-20 ? 1.0 / span : 0.0;
  if (invRange == 0.0) return rangeMin;

  // Round 1: the bin that holds rank floor(count / 2).
  for (uint i = lid; i < bins; i += kGroupSize) sBins[i] = 0u;
  barrier();
  for (uint i = lid; i < kBoxPixels; i += kGroupSize) {
    int bin = histogramBin(sValues[channel][i], rangeMin, invRange, bins);
    if (bin >= 0) atomicAdd(sBins[bin], 1u);
  }
  barrier();
  if (lid == 0u) {
    uint target = count / 2u;
    uint before = 0u;
    sBin = int(bins) - 1;
    sRank = 0u;
    for (uint i = 0u; i < bins; ++i) {
      uint c = sBins[i];
      if (c != 0u && target < before + c) {
        sBin = int(i);
        sRank = target - before;
        break;
      }
      before += c;
    }
  }
  barrier();
  int chosen = sBin;
  vec2 range = histogramBinRange(chosen, rangeMin, rangeMax, bins);

  // Round 2: the values of that bin in sub-bins, interpolated at the rank.
  for (uint i = lid; i < bins; i += kGroupSize) sBins[i] = 0u;
  barrier();
  for (uint i = lid; i < kBoxPixels; i += kGroupSize) {
    float v = sValues[channel][i];
    if (histogramBin(v, rangeMin, invRange, bins) == chosen) {
      atomicAdd(sBins[histogramSubBin(v, range, bins)], 1u);
    }
  }
  barrier();
  if (lid == 0u) {
    uint before = 0u;
    sResult = range.y;
    for (uint k = 0u; k < bins; ++k) {
      uint c = sBins[k];
      if (c != 0u && sRank < before + c) {
        float position = (float(k) + float(sRank - before) / float(c)) / float(bins - 1u);
        sResult = range.x + position * (range.y - range.x);
        break;
      }
      before += c;
    }
  }
  barrier();
  float result = sResult;
  barrier();
  return result;
}

void main() {
  int box = sampleBase + int(gl_WorkGroupID.x);
  if (box >= sampleCount) return;
  uint lid = gl_LocalInvocationIndex;
  uint bins = uint(clamp(histBins, 2, int(kHistogramBins)));
  ivec2 centre = u_centers.centers[box].xy;
  ivec2 size = imageSize(u_rgbImage);

  if (lid == 0u) sCount = 0u;
  barrier();
  for (uint i = lid; i < kBoxPixels; i += kGroupSize) {
    ivec2 p = centre + ivec2(int(i % 25u), int(i / 25u)) - ivec2(kHalfBox);
    vec3 c = vec3(histogramInfinity());
    if (all(greaterThanEqual(p, ivec2(0))) && all(lessThan(p, size))) c = imageLoad(u_rgbImage, p).rgb;
    bool usable = histogramFinite(c.r) && histogramFinite(c.g) && histogramFinite(c.b);
    float nan = uintBitsToFloat(0x7fc00000u);
    sValues[0][i] = usable ? c.r : nan;
    sValues[1][i] = usable ? c.g : nan;
    sValues[2][i] = usable ? c.b : nan;
    sValues[3][i] = usable ? (c.r + c.g + c.b) / 3.0 : nan;
    if (usable) atomicAdd(sCount, 1u);
  }
  barrier();
  uint count = sCount;
  if (count == 0u) return;

  float level = boxMedian(3, count, bins);
  float red = boxMedian(0, count, bins);
  float green = boxMedian(1, count, bins);
  float blue = boxMedian(2, count, bins);
  if (lid == 0u) u_stats.stats[box] = SampleStats(level, red, green, blue, count, 0u, 0u, 0u);
}

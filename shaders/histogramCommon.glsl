// Shared by the histogram passes, so that every pass bins a value the same way and
// agrees with the host, which reads bin i as beginning at the fraction i / (N - 1)
// of the range (the range's top value has the last bin to itself).

const uint kHistogramBins = 1024u;
const uint kGroupSize = 256u;  // 16 x 16 invocations

bool histogramFinite(float v) { return !isnan(v) && !isinf(v); }

float histogramInfinity() { return uintBitsToFloat(0x7f800000u); }

// The quartile chain selects on the bits of a value's order key: 12 leading bits,
// then 10 and 10 more, so that its statistics are exact values whatever the range.
const uint kKeyTopBins = 4096u;  // 12 bits
const uint kKeyStepBits = 10u;
const uint kKeyStepBins = 1024u;

// The order of finite floats as unsigned integers: a < b exactly when the key of a is
// below the key of b (-0 just below +0).
uint histogramKey(float v) {
  uint bits = floatBitsToUint(v);
  return (bits & 0x80000000u) != 0u ? ~bits : bits | 0x80000000u;
}

float histogramKeyValue(uint key) {
  return uintBitsToFloat((key & 0x80000000u) != 0u ? key & 0x7fffffffu : ~key);
}

// The bin of v, or -1 when v is not finite or lies outside the range. An invRange of
// 0 is a range of one value. A few ulps of slack at the top keep the maximum itself,
// whose scaled position may round just above 1.
int histogramBin(float v, float rangeMin, float invRange, uint bins) {
  if (!histogramFinite(v)) return -1;
  if (invRange == 0.0) return v == rangeMin ? 0 : -1;
  precise float t = (v - rangeMin) * invRange;
  if (t < 0.0 || t > 1.0000005) return -1;
  precise float scaled = t * float(bins - 1u);
  return min(int(scaled), int(bins) - 1);
}

// The value range of bin `bin` of [rangeMin, rangeMax] in `bins` bins.
vec2 histogramBinRange(int bin, float rangeMin, float rangeMax, uint bins) {
  float step = (rangeMax - rangeMin) / float(bins - 1u);
  float lo = rangeMin + float(bin) * step;
  return vec2(lo, min(lo + step, rangeMax));
}

// The sub-bin, of `bins`, of a value known to lie in the bin [lo, hi].
uint histogramSubBin(float v, vec2 range, uint bins) {
  float width = range.y - range.x;
  if (!(width > 0.0)) return 0u;
  float t = clamp((v - range.x) / width, 0.0, 1.0);
  return min(uint(t * float(bins - 1u)), bins - 1u);
}

// A walk over the pixels of a grid `width` pixels wide in steps of `stride` pixels in
// reading order, from pixel `first`, without an integer division per step (lavapipe
// divides lane by lane).
struct GridWalk {
  ivec2 at;
  int strideX;
  int strideY;
  int width;
};

GridWalk gridWalk(uint first, uint stride, uint width) {
  return GridWalk(ivec2(first % width, first / width), int(stride % width), int(stride / width), int(width));
}

void gridStep(inout GridWalk walk) {
  walk.at += ivec2(walk.strideX, walk.strideY);
  bool wrap = walk.at.x >= walk.width;
  walk.at += ivec2(wrap ? -walk.width : 0, wrap ? 1 : 0);
}

// The level and noise of one cell's luminance, robust to the stars in it: clipped
// iteratively at kLevelClip standard deviations around the median (from a histogram
// of kLevelBins bins over the current window) until the deviation settles; the level
// is then the mode estimate 2.5 median - 1.5 mean, or the median where the two differ
// by 0.3 deviations or more (a crowded cell), and the noise the clipped deviation.
//
// The including shader defines, before the include:
//   int cellItemCount();                       the items of the cell
//   bool cellItem(int index, out vec3 rgb);    an item's color; false when unusable

const int kLevelBins = 256;
const int kLevelIterations = 10;
const float kLevelClip = 3.0;

struct CellLevel {
  float level;
  float noise;
  uint kept;  // items in the final window; 0 when the cell has none
};

CellLevel cellLevel() {
  int items = cellItemCount();
  float lo = positiveInfinity();
  float hi = -positiveInfinity();
  for (int i = 0; i < items; ++i) {
    vec3 c;
    if (!cellItem(i, c)) continue;
    float v = luminance(c);
    lo = min(lo, v);
    hi = max(hi, v);
  }
  if (!(lo <= hi)) return CellLevel(0.0, 0.0, 0u);

  uint bins[kLevelBins];
  float mean = lo;
  float sigma = 0.0;
  float median = lo;
  float previous = -1.0;
  uint kept = 0u;
  for (int iteration = 0; iteration < kLevelIterations; ++iteration) {
    for (int b = 0; b < kLevelBins; ++b) bins[b] = 0u;
    // Deviations from the window's centre keep the float sums accurate.
    float reference = 0.5 * (lo + hi);
    float scale = hi > lo ? float(kLevelBins) / (hi - lo) : 0.0;
    float sum = 0.0;
    float sumSquares = 0.0;
    uint n = 0u;
    for (int i = 0; i < items; ++i) {
      vec3 c;
      if (!cellItem(i, c)) continue;
      float v = luminance(c);
      if (v < lo || v > hi) continue;
      float d = v - reference;
      sum += d;
      sumSquares += d * d;
      ++n;
      bins[min(int((v - lo) * scale), kLevelBins - 1)]++;
    }
    if (n == 0u) break;
    float shift = sum / float(n);
    mean = reference + shift;
    sigma = sqrt(max(sumSquares / float(n) - shift * shift, 0.0));
    kept = n;

    median = lo;
    if (scale > 0.0) {
      float target = 0.5 * float(n);
      float before = 0.0;
      for (int b = 0; b < kLevelBins; ++b) {
        float count = float(bins[b]);
        if (count > 0.0 && before + count >= target) {
          median = lo + (float(b) + (target - before) / count) / scale;
          break;
        }
        before += count;
      }
    }
    if (sigma == 0.0 || (previous >= 0.0 && abs(sigma - previous) <= 0.01 * previous)) break;
    previous = sigma;
    lo = median - kLevelClip * sigma;
    hi = median + kLevelClip * sigma;
  }
  float level = sigma > 0.0 && abs(mean - median) < 0.3 * sigma ? 2.5 * median - 1.5 * mean : median;
  return CellLevel(level, sigma, kept);
}

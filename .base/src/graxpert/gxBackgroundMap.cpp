/*
 * Turns the downsampled 240 x 240 RGBA map into the predicted background. gxPredictBackground pads
 * the map to 256 x 256 RGB, takes per-channel statistics of the padded map and normalises it, then
 * calls the model and denormalises the answer. It then optionally blurs the padded result, crops
 * it back, blurs it again and restores an alpha of 1. The helpers work on RGB floats with the
 * channel at index i % 3, which is why the statistics array is indexed that way.
 */
#include "graxpert/gxBackgroundMap.h"

#include <algorithm>
#include <cmath>

#include "common/error.h"

namespace kelvo {

namespace {

// Caps the radius at 64, so a sigma above about 32 gets 129 taps whose weights still follow that
// sigma's curve.
constexpr int kMaxBlurRadius = 64;

// Reflects about the edge without repeating it: with side 10, -1 gives 1 and 10 gives 8. The clamp
// catches reflections that still fall outside, as when the radius exceeds the side: side 3, i = -5
// gives 5, then -1, then 0.
int mirror(int i, int side) {
  if (i < 0) i = -i;
  if (i >= side) i = 2 * (side - 1) - i;
  return std::clamp(i, 0, side - 1);
}

}  // namespace

std::vector<float> gxPadMap(const std::vector<float>& rgbaMap) {
  std::vector<float> padded(static_cast<size_t>(kGxPaddedSide) * kGxPaddedSide * 3);
  // With a pad of 8 this is 247, so padded rows and columns 0..8 read source 0 and 247..255 read
  // source 239.
  const int last = kGxPaddedSide - kGxMapPad - 1;
  for (int i = 0; i < kGxPaddedSide; ++i) {
    const int row = std::min(std::max(i, kGxMapPad), last) - kGxMapPad;
    for (int j = 0; j < kGxPaddedSide; ++j) {
      const int column = std::min(std::max(j, kGxMapPad), last) - kGxMapPad;
      // The source has four floats per pixel; only R, G and B are copied, so alpha is dropped.
      const float* from = rgbaMap.data() + (static_cast<size_t>(row) * kGxMapSide + column) * 4;
      float* to = padded.data() + (static_cast<size_t>(i) * kGxPaddedSide + j) * 3;
      std::copy(from, from + 3, to);
    }
  }
  return padded;
}

std::vector<float> gxCropMap(const std::vector<float>& padded) {
  std::vector<float> map(static_cast<size_t>(kGxMapSide) * kGxMapSide * 3);
  for (int i = 0; i < kGxMapSide; ++i) {
    // Each output row is one contiguous run of 240 RGB pixels starting at padded column 8.
    const float* from = padded.data() + (static_cast<size_t>(i + kGxMapPad) * kGxPaddedSide + kGxMapPad) * 3;
    std::copy(from, from + kGxMapSide * 3, map.data() + static_cast<size_t>(i) * kGxMapSide * 3);
  }
  return map;
}

void gxNormaliseMap(std::vector<float>& map, const std::array<GxChannelStats, 3>& stats) {
  for (size_t i = 0; i < map.size(); ++i) {
    const GxChannelStats& s = stats[i % 3];
    // With a scale of 0.04, the clamp caps a value at 25 MADs from the median.
    map[i] = std::clamp((map[i] - s.median) / s.mad * kGxBackgroundScale, -1.0f, 1.0f);
  }
}

void gxDenormaliseMap(std::vector<float>& map, const std::array<GxChannelStats, 3>& stats) {
  for (size_t i = 0; i < map.size(); ++i) {
    const GxChannelStats& s = stats[i % 3];
    // A non-finite model output counts as 0 and so becomes the channel median.
    const float u = std::isfinite(map[i]) ? map[i] / kGxBackgroundScale : 0.0f;
    map[i] = u * s.mad + s.median;
  }
}

int blurMapTaps(float sigma) {
  if (!(sigma > 0) || !std::isfinite(sigma)) return 0;
  // Sigma 3 gives 12, made odd 11; sigma 0.5 gives 2, then 1, then 0 and no blur. A NaN sigma
  // already fails the sigma > 0 test.
  int taps = static_cast<int>(std::lround(4.0 * sigma));
  if (taps % 2 == 0) --taps;
  return taps < 3 ? 0 : taps;
}

void blurMap(std::vector<float>& map, int side, float sigma) {
  const int taps = blurMapTaps(sigma);
  if (taps == 0 || side < 1) return;
  const int radius = std::min(taps / 2, kMaxBlurRadius);
  std::vector<float> weights(2 * radius + 1);
  double sum = 0;
  for (int k = -radius; k <= radius; ++k) {
    const double w = std::exp(-static_cast<double>(k) * k / (2.0 * sigma * sigma));
    weights[k + radius] = static_cast<float>(w);
    sum += w;
  }
  // Normalising to a sum of 1 keeps the map's level where the 4 sigma window or the radius cap
  // cuts the Gaussian short.
  for (float& w : weights) w = static_cast<float>(w / sum);

  // Each pass adds the taps in order, a whole row of outputs per tap, so that the
  // inner loops run over contiguous floats (the compiler vectorises them) while every
  // output still sums its taps from -radius to radius.
  const size_t rowFloats = static_cast<size_t>(side) * 3;
  std::vector<float> across(map.size(), 0.0f);
  // One row extended by radius mirrored pixels on each side, so tap k of output x reads slot x +
  // k, which is source x + k - radius.
  std::vector<float> mirrored((static_cast<size_t>(side) + 2 * radius) * 3);
  for (int y = 0; y < side; ++y) {
    const float* row = map.data() + y * rowFloats;
    for (int x = -radius; x < side + radius; ++x)
      std::copy(row + mirror(x, side) * 3, row + mirror(x, side) * 3 + 3, mirrored.data() + (x + radius) * 3);
    float* out = across.data() + y * rowFloats;
    for (int k = 0; k <= 2 * radius; ++k) {
      const float w = weights[k];
      const float* in = mirrored.data() + static_cast<size_t>(k) * 3;
      for (size_t i = 0; i < rowFloats; ++i) out[i] += in[i] * w;
    }
  }
  // The vertical pass accumulates into map, so map is zeroed first; across holds the whole
  // horizontal result, so no input row is overwritten before it is read.
  std::fill(map.begin(), map.end(), 0.0f);
  for (int y = 0; y < side; ++y) {
    float* out = map.data() + y * rowFloats;
    for (int k = -radius; k <= radius; ++k) {
      const float w = weights[k + radius];
      const float* in = across.data() + mirror(y + k, side) * rowFloats;
      for (size_t i = 0; i < rowFloats; ++i) out[i] += in[i] * w;
    }
  }
}

std::vector<float> gxPredictBackground(const std::vector<float>& rgbaMap, float smoothing, const GxModelCall& model,
                                       std::array<GxChannelStats, 3>& stats) {
  std::vector<float> padded = gxPadMap(rgbaMap);
  // The statistics include the replicated border and are handed back through stats for the caller.
  stats = gxChannelStatistics(padded, kGxPaddedSide, kGxPaddedSide, 3, 1);
  gxNormaliseMap(padded, stats);
  std::vector<float> predicted;
  model(padded, predicted);
  if (predicted.size() != padded.size()) throw error_t("GraXpert background returned an unexpected tensor");
  gxDenormaliseMap(predicted, stats);
  // Smoothing 0.5 gives sigma 10 and 39 taps; this blur runs on the padded map, so samples near
  // the later crop edge draw on the replicated border.
  if (smoothing > 0) blurMap(predicted, kGxPaddedSide, smoothing * 20);
  std::vector<float> map = gxCropMap(predicted);
  // kGxMapBlur of 3 gives 11 taps, radius 5.
  blurMap(map, kGxMapSide, kGxMapBlur);

  std::vector<float> rgba(static_cast<size_t>(kGxMapSide) * kGxMapSide * 4);
  for (size_t i = 0, n = static_cast<size_t>(kGxMapSide) * kGxMapSide; i < n; ++i) {
    std::copy(map.data() + i * 3, map.data() + i * 3 + 3, rgba.data() + i * 4);
    rgba[i * 4 + 3] = 1;
  }
  return rgba;
}

}  // namespace kelvo

#include "graxpert/gxDenoiseTiles.h"

#include <algorithm>
#include <cmath>

#include "common/error.h"
#include "graxpert/gxStatistics.h"

namespace kelvo {

namespace {

constexpr float kScale = 0.04f;
constexpr float kUsableLimit = 10;
constexpr int kRamp = kGxDenoiseTile - kGxDenoiseStride;
constexpr int kSampleStep = 4;

float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

void tileOrigins(int n, std::vector<int>& origins) {
  origins.clear();
  if (n <= kGxDenoiseTile) {
    origins.push_back(0);
    return;
  }
  int base = 0;
  int origin = 0;
  do {
    origin = base + kGxDenoiseTile > n ? n - kGxDenoiseTile : base;
    if (!origins.empty() && origin == origins.back()) break;
    origins.push_back(origin);
    base = origin + kGxDenoiseStride;
  } while (origin + kGxDenoiseTile < n);
}

float gxFeatherWeight(int t, int origin, int size) {
  float weight = 1;
  if (t < kRamp && origin > 0) weight = (t + 0.5f) / kRamp;
  if (t > kGxDenoiseStride - 1 && origin + kGxDenoiseTile < size)
    weight = std::min(weight, (kGxDenoiseTile - t - 0.5f) / kRamp);
  return weight;
}

GxDenoiseReport gxDenoise(std::vector<float>& rgba, int width, int height, float strength,
                          const GxModelCall& model, const std::atomic<bool>& cancel, const GxProgress& progress) {
  GxDenoiseReport report;
  if (!(strength > 0)) {
    progress(1);
    return report;
  }
  const std::array<GxChannelStats, 3> stats = gxChannelStatistics(rgba, width, height, 4, kSampleStep);
  for (int c = 0; c < 3; ++c) {
    report.median[c] = stats[c].median;
    report.mad[c] = stats[c].mad;
  }

  std::vector<int> across;
  std::vector<int> down;
  tileOrigins(width, across);
  tileOrigins(height, down);
  report.tiles = std::max(1, static_cast<int>(across.size() * down.size()));

  const size_t pixels = static_cast<size_t>(width) * height;
  std::vector<float> colourSum(pixels * 3, 0.0f);
  std::vector<float> weightSum(pixels, 0.0f);
  const size_t tileFloats = static_cast<size_t>(kGxDenoiseTile) * kGxDenoiseTile * 3;
  std::vector<float> tile(tileFloats);
  std::vector<unsigned char> usable(tileFloats);
  std::vector<float> denoised;
  std::vector<float> rowWeights(kGxDenoiseTile);
  progress(0);

  int done = 0;
  for (int oy : down) {
    for (int t = 0; t < kGxDenoiseTile; ++t) rowWeights[t] = gxFeatherWeight(t, oy, height);
    for (int ox : across) {
      if (cancel.load()) throw error_t("cancelled");
      for (int ty = 0; ty < kGxDenoiseTile; ++ty) {
        const int y = oy + ty;
        for (int tx = 0; tx < kGxDenoiseTile; ++tx) {
          const int x = ox + tx;
          const size_t at = (static_cast<size_t>(ty) * kGxDenoiseTile + tx) * 3;
          for (int c = 0; c < 3; ++c) {
            if (y >= height || x >= width) {
              tile[at + c] = 0;
              usable[at + c] = 0;
              continue;
            }
            const float v = finiteOrZero(rgba[(static_cast<size_t>(y) * width + x) * 4 + c]);
            const float n = (v - stats[c].median) / stats[c].mad * kScale;
            usable[at + c] = n < kUsableLimit;
            tile[at + c] = std::clamp(n, -kUsableLimit, kUsableLimit);
          }
        }
      }

      model(tile, denoised);
      if (denoised.size() != tileFloats) throw error_t("GraXpert denoise returned an unexpected tensor");

      for (int ty = 0; ty < kGxDenoiseTile && oy + ty < height; ++ty) {
        const int y = oy + ty;
        for (int tx = 0; tx < kGxDenoiseTile && ox + tx < width; ++tx) {
          const int x = ox + tx;
          const float weight = rowWeights[ty] * gxFeatherWeight(tx, ox, width);
          if (!(weight > 0)) continue;
          const size_t pixel = static_cast<size_t>(y) * width + x;
          const size_t at = (static_cast<size_t>(ty) * kGxDenoiseTile + tx) * 3;
          weightSum[pixel] += weight;
          for (int c = 0; c < 3; ++c) {
            if (!usable[at + c]) {
              colourSum[pixel * 3 + c] += finiteOrZero(rgba[pixel * 4 + c]) * weight;
              continue;
            }
            const float s = denoised[at + c];
            if (std::isfinite(s)) colourSum[pixel * 3 + c] += (s / kScale * stats[c].mad + stats[c].median) * weight;
          }
        }
      }
      progress(static_cast<float>(++done) / report.tiles);
    }
  }

  for (size_t pixel = 0; pixel < pixels; ++pixel) {
    if (!(weightSum[pixel] > 0)) continue;
    for (int c = 0; c < 3; ++c) {
      float& value = rgba[pixel * 4 + c];
      const float result = colourSum[pixel * 3 + c] / weightSum[pixel];
      value = std::isfinite(value) ? value + (result - value) * strength : result;
    }
  }
  return report;
}

}  // namespace kelvo

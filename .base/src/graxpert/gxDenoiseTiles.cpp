#include "graxpert/gxDenoiseTiles.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/error.h"
#include "common/threadPool.h"
#include "graxpert/gxStatistics.h"

namespace kelvo {

namespace {

constexpr float kScale = 0.04f;
constexpr float kUsableLimit = 10;
constexpr int kRamp = kGxDenoiseTile - kGxDenoiseStride;
constexpr int kSampleStep = 4;

float finiteOrZero(float v) { return std::fabs(v) <= std::numeric_limits<float>::max() ? v : 0.0f; }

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

namespace {

// The normalisation of one channel: to the model's scale and back.
struct Scale {
  float median;
  float toModel;
  float fromModel;
};

// The accumulators hold 256 image rows, those of the current tile row, each image row
// in the slot of its number modulo 256: the next tile row's rows that the current one
// has not reached take the slots of the rows just finished, so nothing is moved.
size_t bandSlot(int y) { return static_cast<size_t>(y % kGxDenoiseTile); }

// The tile at (ox, oy): normalised, clamped values and whether each is below the
// limit; 0 (and not usable) outside the image. Row by row, with the edge tests outside
// the pixel loop.
void fillTile(const float* rgba, int width, int height, int ox, int oy, const Scale* scale, float* tile,
              unsigned char* usable) {
  const int inside = std::min(kGxDenoiseTile, width - ox);
  constexpr size_t rowFloats = size_t{kGxDenoiseTile} * 3;
  const float median[4] = {scale[0].median, scale[1].median, scale[2].median, 0};
  const float toModel[4] = {scale[0].toModel, scale[1].toModel, scale[2].toModel, 0};
  for (int ty = 0; ty < kGxDenoiseTile; ++ty) {
    float* tileRow = tile + ty * rowFloats;
    unsigned char* usableRow = usable + ty * rowFloats;
    const int y = oy + ty;
    size_t filled = 0;
    if (y < height) {
      const float* source = rgba + (static_cast<size_t>(y) * width + ox) * 4;
      for (int tx = 0; tx < inside; ++tx) {
        // All four values at once (alpha with a zero scale), without branches.
        float n[4];
        for (int c = 0; c < 4; ++c) n[c] = (finiteOrZero(source[tx * 4 + c]) - median[c]) * toModel[c];
        for (int c = 0; c < 3; ++c) {
          usableRow[tx * 3 + c] = n[c] < kUsableLimit;
          tileRow[tx * 3 + c] = std::min(std::max(n[c], -kUsableLimit), kUsableLimit);
        }
      }
      filled = static_cast<size_t>(inside) * 3;
    }
    std::fill(tileRow + filled, tileRow + rowFloats, 0.0f);
    std::fill(usableRow + filled, usableRow + rowFloats, 0);
  }
}

// The feathered sums take the model's answer for the tile at (ox, oy).
void accumulateTile(const float* rgba, int width, int height, int ox, int oy, const Scale* scale,
                    const float* denoised, const unsigned char* usable, const float* rowWeights,
                    const float* columnWeights, float* colorSum, float* weightSum) {
  const int inside = std::min(kGxDenoiseTile, width - ox);
  const int rows = std::min(kGxDenoiseTile, height - oy);
  constexpr size_t rowFloats = size_t{kGxDenoiseTile} * 3;
  for (int ty = 0; ty < rows; ++ty) {
    const float* source = rgba + (static_cast<size_t>(oy + ty) * width + ox) * 4;
    const float* answer = denoised + ty * rowFloats;
    const unsigned char* usableRow = usable + ty * rowFloats;
    const size_t slot = bandSlot(oy + ty) * width + ox;
    float* colors = colorSum + slot * 3;
    float* weights = weightSum + slot;
    for (int tx = 0; tx < inside; ++tx) {
      const float weight = rowWeights[ty] * columnWeights[tx];
      if (!(weight > 0)) continue;
      weights[tx] += weight;
      // A value the model may not judge keeps the input; a non-finite answer adds 0,
      // which leaves the sum as it is (it starts at +0 and never becomes -0).
      for (int c = 0; c < 3; ++c) {
        const size_t at = static_cast<size_t>(tx) * 3 + c;
        const float s = answer[at];
        const float denoisedValue = std::fabs(s) <= std::numeric_limits<float>::max()
                                        ? s * scale[c].fromModel + scale[c].median
                                        : 0.0f;
        const float value = usableRow[at] ? denoisedValue : finiteOrZero(source[tx * 4 + c]);
        colors[at] += value * weight;
      }
    }
  }
}

// Image rows [rowBegin, rowEnd) are final: the denoised value, mixed with the input by
// strength, goes into the image, and their slots are cleared for the rows that follow.
void finishRows(float* rgba, int width, float* colorSum, float* weightSum, float strength, int rowBegin,
                int rowEnd) {
  for (int y = rowBegin; y < rowEnd; ++y) {
    float* colors = colorSum + bandSlot(y) * width * 3;
    float* weights = weightSum + bandSlot(y) * width;
    float* row = rgba + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      if (!(weights[x] > 0)) continue;
      float* value = row + static_cast<size_t>(x) * 4;
      for (int c = 0; c < 3; ++c) {
        const float result = colors[x * 3 + c] / weights[x];
        value[c] = std::isfinite(value[c]) ? value[c] + (result - value[c]) * strength : result;
      }
    }
    std::fill(colors, colors + static_cast<size_t>(width) * 3, 0.0f);
    std::fill(weights, weights + width, 0.0f);
  }
}

}  // namespace

GxDenoiseReport gxDenoise(std::vector<float>& rgba, int width, int height, float strength,
                          const GxModelCall& model, const std::atomic<bool>& cancel, const GxProgress& progress) {
  GxDenoiseReport report;
  if (!(strength > 0)) {
    progress(1);
    return report;
  }
  // The three channels' statistics are worked out side by side.
  std::array<GxChannelStats, 3> stats;
  {
    ThreadPool pool(3, "gxDenoise");
    stats = gxChannelStatistics(rgba, width, height, 4, kSampleStep, &pool);
  }
  Scale scale[3];
  for (int c = 0; c < 3; ++c) {
    report.median[c] = stats[c].median;
    report.mad[c] = stats[c].mad;
    scale[c] = {stats[c].median, kScale / stats[c].mad, stats[c].mad / kScale};
  }

  std::vector<int> across;
  std::vector<int> down;
  tileOrigins(width, across);
  tileOrigins(height, down);
  report.tiles = std::max(1, static_cast<int>(across.size() * down.size()));

  const size_t bandPixels = static_cast<size_t>(width) * kGxDenoiseTile;
  std::vector<float> colorSum(bandPixels * 3, 0.0f);
  std::vector<float> weightSum(bandPixels, 0.0f);
  const size_t tileFloats = static_cast<size_t>(kGxDenoiseTile) * kGxDenoiseTile * 3;
  std::vector<float> tile(tileFloats);
  std::vector<unsigned char> usable(tileFloats);
  std::vector<float> denoised;
  std::vector<float> rowWeights(kGxDenoiseTile);
  std::vector<float> columnWeights(kGxDenoiseTile);
  progress(0);

  int done = 0;
  for (size_t tileRow = 0; tileRow < down.size(); ++tileRow) {
    const int oy = down[tileRow];
    for (int t = 0; t < kGxDenoiseTile; ++t) rowWeights[t] = gxFeatherWeight(t, oy, height);
    for (int ox : across) {
      if (cancel.load()) throw error_t("cancelled");
      fillTile(rgba.data(), width, height, ox, oy, scale, tile.data(), usable.data());

      model(tile, denoised);
      if (denoised.size() != tileFloats) throw error_t("GraXpert denoise returned an unexpected tensor");

      for (int t = 0; t < kGxDenoiseTile; ++t) columnWeights[t] = gxFeatherWeight(t, ox, width);
      accumulateTile(rgba.data(), width, height, ox, oy, scale, denoised.data(), usable.data(), rowWeights.data(),
                     columnWeights.data(), colorSum.data(), weightSum.data());
      progress(static_cast<float>(++done) / report.tiles);
    }

    // The rows above the next tile row's origin are final; later tiles no longer read them.
    const int next = tileRow + 1 < down.size() ? std::min(down[tileRow + 1], height) : height;
    finishRows(rgba.data(), width, colorSum.data(), weightSum.data(), strength, oy, next);
  }
  return report;
}

}  // namespace kelvo

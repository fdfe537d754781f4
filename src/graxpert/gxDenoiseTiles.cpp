/*
 * Denoises the RGB channels of an RGBA float image by running a model over overlapping square
 * tiles and blending the outputs back with feathered weights. Each channel is normalized by its
 * sampled median and MAD before the model and mapped back after it. Samples far above the median
 * keep their original value. Tiles go row by row into weighted sums over a band one tile tall,
 * which is mixed into the image by strength as each tile row finishes.
 */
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

// A dimension of at most one tile gets only origin 0, and its tile reaches past the edge, where
// gxDenoise feeds zeros.
void tileOrigins(int n, std::vector<int>& origins) {
  origins.clear();
  if (n <= kGxDenoiseTile) {
    origins.push_back(0);
    return;
  }
  int base = 0;
  int origin = 0;
  do {
    // Origins advance by the stride, and the last is pulled back to n minus the tile so it ends
    // exactly at the edge. The break stops a pulled-back origin from repeating the previous one.
    origin = base + kGxDenoiseTile > n ? n - kGxDenoiseTile : base;
    if (!origins.empty() && origin == origins.back()) break;
    origins.push_back(origin);
    base = origin + kGxDenoiseStride;
  } while (origin + kGxDenoiseTile < n);
}

// A tile with a neighbour before it ramps up over its first kRamp texels, and one with a neighbour
// after it ramps down from texel stride on. Where the next tile starts one stride later, the two
// weights sum to 1 at each shared texel, e.g. (t - stride + 0.5 + tile - t - 0.5) / kRamp. Image
// borders keep full weight.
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
  // A NaN or non-positive strength returns the default report at once and leaves the image
  // untouched.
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

  // The accumulators cover one band of 256 rows, the rows of the current tile row. Once
  // a tile row is done, the rows above the next one's origin are final: they are mixed
  // into the image (which later tiles no longer read) and the band moves down.
  const size_t bandPixels = static_cast<size_t>(width) * kGxDenoiseTile;
  std::vector<float> colorSum(bandPixels * 3, 0.0f);
  std::vector<float> weightSum(bandPixels, 0.0f);
  const size_t tileFloats = static_cast<size_t>(kGxDenoiseTile) * kGxDenoiseTile * 3;
  std::vector<float> tile(tileFloats);
  std::vector<unsigned char> usable(tileFloats);
  std::vector<float> denoised;
  std::vector<float> rowWeights(kGxDenoiseTile);
  std::vector<float> columnWeights(kGxDenoiseTile);
  float toModel[3], fromModel[3];
  for (int c = 0; c < 3; ++c) {
    toModel[c] = kScale / stats[c].mad;
    fromModel[c] = stats[c].mad / kScale;
  }
  progress(0);

  int done = 0;
  for (size_t tileRow = 0; tileRow < down.size(); ++tileRow) {
    const int oy = down[tileRow];
    for (int t = 0; t < kGxDenoiseTile; ++t) rowWeights[t] = gxFeatherWeight(t, oy, height);
    for (int ox : across) {
      if (cancel.load()) throw error_t("cancelled");
      for (int ty = 0; ty < kGxDenoiseTile; ++ty) {
        const int y = oy + ty;
        for (int tx = 0; tx < kGxDenoiseTile; ++tx) {
          const int x = ox + tx;
          const size_t at = (static_cast<size_t>(ty) * kGxDenoiseTile + tx) * 3;
          for (int c = 0; c < 3; ++c) {
            // Texels past the image edge are fed as zero and marked unusable.
            if (y >= height || x >= width) {
              tile[at + c] = 0;
              usable[at + c] = 0;
              continue;
            }
            const float v = finiteOrZero(rgba[(static_cast<size_t>(y) * width + x) * 4 + c]);
            const float n = (v - stats[c].median) * toModel[c];
            // A normalized value of 10 or more is unusable, and the model's input is clamped to
            // ±10. E.g. MAD 0.01 gives toModel 4, so a value 3 above the median normalizes to 12
            // and is clamped to 10.
            usable[at + c] = n < kUsableLimit;
            tile[at + c] = std::clamp(n, -kUsableLimit, kUsableLimit);
          }
        }
      }

      model(tile, denoised);
      if (denoised.size() != tileFloats) throw error_t("GraXpert denoise returned an unexpected tensor");

      for (int t = 0; t < kGxDenoiseTile; ++t) columnWeights[t] = gxFeatherWeight(t, ox, width);
      for (int ty = 0; ty < kGxDenoiseTile && oy + ty < height; ++ty) {
        for (int tx = 0; tx < kGxDenoiseTile && ox + tx < width; ++tx) {
          const float weight = rowWeights[ty] * columnWeights[tx];
          if (!(weight > 0)) continue;
          // local indexes the band, whose row 0 is image row oy.
          const size_t local = static_cast<size_t>(ty) * width + ox + tx;
          const size_t pixel = static_cast<size_t>(oy + ty) * width + ox + tx;
          const size_t at = (static_cast<size_t>(ty) * kGxDenoiseTile + tx) * 3;
          weightSum[local] += weight;
          for (int c = 0; c < 3; ++c) {
            // Unusable samples add their original value, so the blend passes them through
            // unchanged.
            if (!usable[at + c]) {
              colorSum[local * 3 + c] += finiteOrZero(rgba[pixel * 4 + c]) * weight;
              continue;
            }
            const float s = denoised[at + c];
            if (std::isfinite(s)) colorSum[local * 3 + c] += (s * fromModel[c] + stats[c].median) * weight;
          }
        }
      }
      progress(static_cast<float>(++done) / report.tiles);
    }

    // Rows above the next tile row's origin get no further contributions, and the last tile row
    // finishes everything down to height.
    const int next = tileRow + 1 < down.size() ? down[tileRow + 1] : height;
    const size_t finished = static_cast<size_t>(std::min(next, height) - oy) * width;
    for (size_t local = 0; local < finished; ++local) {
      if (!(weightSum[local] > 0)) continue;
      float* value = rgba.data() + (static_cast<size_t>(oy) * width + local) * 4;
      for (int c = 0; c < 3; ++c) {
        const float result = colorSum[local * 3 + c] / weightSum[local];
        // A strength of 1 takes the blend outright and 0.5 moves halfway; a non-finite original is
        // replaced by the blend.
        value[c] = std::isfinite(value[c]) ? value[c] + (result - value[c]) * strength : result;
      }
    }
    // Shifts the rows the next tile row still overlaps to the band's start and zeroes the freed
    // tail, so local row 0 again matches the next oy.
    std::copy(weightSum.begin() + finished, weightSum.end(), weightSum.begin());
    std::fill(weightSum.end() - finished, weightSum.end(), 0.0f);
    std::copy(colorSum.begin() + finished * 3, colorSum.end(), colorSum.begin());
    std::fill(colorSum.end() - finished * 3, colorSum.end(), 0.0f);
  }
  return report;
}

}  // namespace kelvo

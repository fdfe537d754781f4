/*
 * Deconvolves an RGBA image tile by tile on the calling thread. gxDeconvolve gathers overlapping
 * 512 x 512 tiles through gxTileSource, log-normalises each, hands it to the model and writes back
 * the inverse of the normalisation for the tile's central 448 x 448. Results go into a separate
 * RGB buffer that is copied into the image at the end, so no tile reads another tile's output.
 * gxDeconvolutionParams and gxParamsTensor build the {3, 2} params tensor.
 */
#include "graxpert/gxDeconvolutionTiles.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/error.h"

namespace kelvo {

namespace {

// 32 pixels on each side of a tile are read for context but never written.
constexpr int kMargin = (kGxDeconvolutionTile - kGxDeconvolutionStride) / 2;
// Keeps the log argument at least 1e-5 for the tile's lowest sample, so log never sees zero.
constexpr double kLogOffset = 1e-5;
constexpr double kScale = 0.1;
// Guards the division by the deviation on a flat tile, where every log value is equal.
constexpr double kDeviationFloor = 1e-8;
constexpr size_t kPlane = static_cast<size_t>(kGxDeconvolutionTile) * kGxDeconvolutionTile;

float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

GxDeconvolutionParams gxDeconvolutionParams(bool stars, float strength, float fwhm) {
  // 2.355 converts a Gaussian FWHM to its standard deviation. FWHM 4.71 gives width 2, so stars
  // get (2 - 1.5) / 3 ≈ 0.167 and objects (2 - 0.5) / 5.5 ≈ 0.273, both inside the clamp.
  const float width = fwhm / 2.355f;
  const float sigma = stars ? (width - 1.5f) / 3.0f : (width - 0.5f) / 5.5f;
  return {std::clamp(sigma, 0.05f, 0.95f), stars ? strength : strength * 0.95f};
}

std::vector<float> gxParamsTensor(const GxDeconvolutionParams& params) {
  return {params.sigma, params.strength, params.sigma, params.strength, params.sigma, params.strength};
}

int gxTileSource(int p, int n, int k) {
  // The first tile's left margin reads positions 0..31 as they are, since p - 32 would be
  // negative; elsewhere central position p reads p - 32, the very pixel it is written to.
  int q = p < kMargin ? p : p - kMargin;
  // Past the last tile's stride the shift becomes 64. With n = 1000 and k = 3, p = 1390 gives
  // 1358, then 1326; as that is at least n, the line below reads 1326 + 1000 - 1344 = 982.
  if (q >= kGxDeconvolutionStride * k) q -= kMargin;
  q = std::max(q, 0);
  if (q < n) return q;
  return std::clamp(q + n - kGxDeconvolutionStride * k, 0, n - 1);
}

int gxDeconvolve(std::vector<float>& rgba, int width, int height, const GxModelCall& model,
                 const std::atomic<bool>& cancel, const GxProgress& progress) {
  // One tile more than whole strides fit: width 1000 gives tile columns starting at 0, 448 and
  // 896.
  const int nx = width / kGxDeconvolutionStride + 1;
  const int ny = height / kGxDeconvolutionStride + 1;
  const int tiles = std::max(1, nx * ny);
  const size_t pixels = static_cast<size_t>(width) * height;
  std::vector<float> result(pixels * 3);
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) result[i * 3 + c] = finiteOrZero(rgba[i * 4 + c]);

  std::vector<float> tile(kPlane * 3);
  std::vector<float> restored;
  std::vector<int> columns(kGxDeconvolutionTile);
  progress(0);

  int done = 0;
  for (int ty = 0; ty < ny; ++ty) {
    for (int tx = 0; tx < nx; ++tx) {
      if (cancel.load()) throw error_t("cancelled");
      const int top = ty * kGxDeconvolutionStride;
      const int left = tx * kGxDeconvolutionStride;
      // Column sources are the same for every row of the tile, so they are worked out once per
      // tile.
      for (int i = 0; i < kGxDeconvolutionTile; ++i) columns[i] = gxTileSource(left + i, width, nx);

      float lowest[3];
      std::fill(lowest, lowest + 3, std::numeric_limits<float>::max());
      for (int j = 0; j < kGxDeconvolutionTile; ++j) {
        // The RGBA input stays untouched until the end, so tiles read it.
        const float* row = rgba.data() + static_cast<size_t>(gxTileSource(top + j, height, ny)) * width * 4;
        for (int i = 0; i < kGxDeconvolutionTile; ++i) {
          for (int c = 0; c < 3; ++c) {
            const float v = finiteOrZero(row[static_cast<size_t>(columns[i]) * 4 + c]);
            tile[c * kPlane + static_cast<size_t>(j) * kGxDeconvolutionTile + i] = v;
            lowest[c] = std::min(lowest[c], v);
          }
        }
      }

      double sum = 0;
      double squares = 0;
      for (int c = 0; c < 3; ++c) {
        float* plane = tile.data() + c * kPlane;
        for (size_t k = 0; k < kPlane; ++k) {
          const double x = std::log(plane[k] - lowest[c] + kLogOffset);
          plane[k] = static_cast<float>(x);
          sum += x;
          squares += x * x;
        }
      }
      // The mean and deviation span all three planes together (786432 samples), so the channels
      // share one scale; only the lowest value is kept per channel.
      const double count = static_cast<double>(tile.size());
      const double mean = sum / count;
      // The variance, mean of squares minus squared mean, is clamped at 0 against rounding before
      // the square root.
      const double deviation = std::max(std::sqrt(std::max(squares / count - mean * mean, 0.0)), kDeviationFloor);
      for (float& v : tile) v = static_cast<float>((v - mean) * kScale / deviation);

      model(tile, restored);
      if (restored.size() != tile.size()) throw error_t("GraXpert deconvolution returned an unexpected tensor");

      // Only the central 448 rows and columns are written, at y = top + j - 32; the breaks stop at
      // the image edge, which the last tile row and column overrun.
      for (int j = kMargin; j < kGxDeconvolutionTile - kMargin; ++j) {
        const int y = top + j - kMargin;
        if (y >= height) break;
        for (int i = kMargin; i < kGxDeconvolutionTile - kMargin; ++i) {
          const int x = left + i - kMargin;
          if (x >= width) break;
          for (int c = 0; c < 3; ++c) {
            const size_t at = c * kPlane + static_cast<size_t>(j) * kGxDeconvolutionTile + i;
            // The tile minus the model's answer is taken back through the normalisation: scaled by
            // deviation / 0.1, shifted by the mean, exponentiated, then shifted by the lowest
            // value less the offset.
            const double d = static_cast<double>(tile[at]) - restored[at];
            if (!std::isfinite(d)) continue;
            const float value =
                static_cast<float>(std::exp(deviation * d / kScale + mean) + lowest[c] - kLogOffset);
            // A value that overflows exp leaves the earlier value for that pixel.
            if (std::isfinite(value)) result[(static_cast<size_t>(y) * width + x) * 3 + c] = value;
          }
        }
      }
      progress(static_cast<float>(++done) / tiles);
    }
  }

  // Only the three colors are copied back; alpha is never written.
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = result[i * 3 + c];
  return tiles;
}

}  // namespace kelvo

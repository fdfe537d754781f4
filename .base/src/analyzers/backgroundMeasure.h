#pragma once
// BackgroundMeasure: the sky background of an image — its level, noise, the spread
// of the level over the frame and the background of each color channel. The GPU
// reduces square cells of the image to one record each (a clipped level and noise,
// then clipped channel means); the host keeps the darkest quarter of the cells and
// takes medians. RGBA color images and raw Bayer mosaics (one value per pixel, in
// red) each have their own pass.
//
// Owns its shaders and the per-cell images and buffers, made on first use and kept
// while the grid fits. One thread at a time: a recording and its read-back share the
// per-cell tables and the stored grid size; `measure` and `measureCfa` block until
// the GPU is done.
#include <cstddef>
#include <memory>

namespace kelvo {

class GpuBatch;
class GpuContext;
class Image;

// All zero with ok false when no measurement was possible.
struct BackgroundStats {
  bool ok = false;
  float red = 0;    // medians of the cells' clipped channel means
  float green = 0;
  float blue = 0;
  float noise = 0;  // median of the cells' positive noise values, 0 when there is none
  float level = 0;  // median of the cell levels
  float spread = 0; // (P90 - P10) / 2.563 of the cell levels, at least 1e-7
  // The level over the whole frame, where it wanders (a gradient, vignetting, detector
  // halves at different levels): the median of every cell's level, and 1.4826 x the
  // median absolute deviation of the levels from it. Both 0 when there is no measurement.
  float median = 0;
  float variation = 0;
};

// The scale of the sky's pixel-to-pixel variation: the noise, or the spread of the
// level for a frame without any (a synthetic one).
inline float pixelNoise(const BackgroundStats& background) {
  return background.noise > 0 ? background.noise : background.spread;
}

// How far below the background level an automatic black point keeps (the display's
// tone and the Stretch node's fit both take it): the pixel noise on an even sky, twice
// the level's variation over the frame where that is larger, so that the darker parts
// of a gradient or of vignetting stay above black.
inline float toneSpread(const BackgroundStats& background) {
  constexpr float kVariationScale = 2;
  const float variation = kVariationScale * background.variation;
  const float noise = pixelNoise(background);
  return variation > noise ? variation : noise;
}

// The background automatic tones bring to their target: the level of the whole
// frame, which lies above the darkest quarter's where the level wanders.
inline float typicalLevel(const BackgroundStats& background) {
  return background.median > background.level ? background.median : background.level;
}

class BackgroundMeasure {
public:
  explicit BackgroundMeasure(GpuContext& context);
  ~BackgroundMeasure();
  BackgroundMeasure(const BackgroundMeasure&) = delete;
  BackgroundMeasure& operator=(const BackgroundMeasure&) = delete;

  BackgroundStats measure(Image& image);
  // A mosaic whose red photosite sits at (phaseX, phaseY) of each 2 x 2 block.
  BackgroundStats measureCfa(Image& image, int phaseX, int phaseY);

  // The halves of measure: record into an open batch (false, nothing recorded, for an
  // image without pixels or a batch that is not open), then read after the batch has
  // completed.
  bool recordColor(GpuBatch& batch, Image& image);
  BackgroundStats readColor();
  // The halves of measureCfa.
  void recordCfa(GpuBatch& batch, Image& image, int phaseX, int phaseY);
  BackgroundStats readCfa();

  // The reduction over two tables of four floats per cell for the grid of the last
  // recording: level and noise in x and y of the level table; red, green, blue and a
  // weight (positive for a usable cell) in the color table.
  BackgroundStats readStats(const float* levels, const float* colors) const;
  // The same over `cells` cells.
  static BackgroundStats reduce(const float* levels, const float* colors, size_t cells);

  // The side of a square cell for an image, in pixels.
  static int cellSize(int width, int height);

private:
  struct Storage;

  // Stores the grid for an image, makes sure the tables hold it, and returns the cell side.
  int setGrid(int width, int height);

  GpuContext& context_;
  std::unique_ptr<Storage> storage_;
};

}  // namespace kelvo

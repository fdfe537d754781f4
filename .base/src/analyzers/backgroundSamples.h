#pragma once
// BackgroundSampleGenerator: a regular grid of 25 x 25-pixel boxes over an RGBA
// image, measured on the GPU (median level and channel medians of each box); boxes
// whose level stands too far above a smooth surface fitted to the sky boxes are
// rejected. The box measurements are cached, so a new tolerance re-runs only the
// host-side rejection.
//
// Owns its GPU part (work image, histogram, buffers, shaders, chunk states) and the
// cached measurement. One thread at a time (the Background node's evaluation); the
// GPU passes block the caller chunk by chunk.
#include <memory>
#include <vector>

#include "analyzers/levelSurface.h"

namespace kelvo {

class GpuContext;
class Image;

struct BackgroundSampleParams {
  int samples = 20;       // boxes per row, used within [6, 48]
  float tolerance = 2.0f; // rejection threshold in median deviations from the sky surface; negative counts as 0
};

// One measured box.
struct BackgroundSample {
  float x = 0, y = 0;    // centre in pixels
  float nx = 0, ny = 0;  // centre mapped to [-1, 1]
  float red = 0, green = 0, blue = 0;  // per-channel background; the level for a rejected box
  float level = 0;       // on the scale of the image median (the channel average)
  float weight = 1;
  int reason = 0;        // 0 accepted, 2 rejected by its level
  bool accepted = false;
};

class BackgroundSampleGenerator {
public:
  // The cached measurement of one box.
  struct RawSample {
    float x, y, nx, ny, red, green, blue, level;
  };
  class Gpu;

  static constexpr int kBoxSize = 25;
  static constexpr int kMinSamples = 6;
  static constexpr int kMaxSamples = 48;
  // Fits of the sky surface, each after rejecting against the one before.
  static constexpr int kRejectionRounds = 5;

  explicit BackgroundSampleGenerator(GpuContext& context);
  ~BackgroundSampleGenerator();
  BackgroundSampleGenerator(const BackgroundSampleGenerator&) = delete;
  BackgroundSampleGenerator& operator=(const BackgroundSampleGenerator&) = delete;

  // Measures a new image and runs the rejection; true when a box is accepted.
  bool process(Image& image, const BackgroundSampleParams& params);
  // The rejection again on the cached measurement; false when there is none.
  bool reaccept(const BackgroundSampleParams& params);
  // The rejection step on the cache.
  bool acceptCached(const BackgroundSampleParams& params);

  const std::vector<BackgroundSample>& accepted() const { return accepted_; }
  const std::vector<BackgroundSample>& rejected() const { return rejected_; }
  float imageMedian() const { return imageMedian_; }
  // The sky surface of the last rejection, over the boxes' normalised centres, and the
  // median deviation of the boxes from it (the noise the tolerance counts in).
  const LevelSurface& skySurface() const { return surface_; }
  float medianDeviation() const { return medianDeviation_; }

  // The box centres of the grid for an image (column by column, top to bottom in a
  // column); empty when no box fits. At most kMaxSamples x kMaxSamples boxes.
  struct Centre {
    int x, y;
  };
  static std::vector<Centre> gridCentres(int width, int height, int samples);

private:
  void clearResult();

  std::vector<BackgroundSample> accepted_;
  std::vector<BackgroundSample> rejected_;
  std::vector<RawSample> raw_;
  std::unique_ptr<Gpu> gpu_;
  LevelSurface surface_;
  float imageMedian_ = 0;
  float medianDeviation_ = 0;
  bool cached_ = false;
};

}  // namespace kelvo

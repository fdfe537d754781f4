#pragma once
// CfaDrizzleStack: integrates registered raw color-filter-array frames by square-kernel
// drizzle onto an output grid of 1x or 2x the frame size, with the kappa-sigma scheme
// of KappaStack (statistics, statistics limited to 1.5 sigma, clipped weighted sum,
// division). The output is processed in horizontal strips so that a large 2x output
// fits in GPU memory: all passes over all frames for one strip, then `finalizeStrip`
// writes it into the full-size result, then the next strip.
//
// Owns six strip accumulators (output width x strip rows), the full-size result (only
// with more than one strip; a single strip's result is its sq image), the four
// "cfaDrizzle" shaders and one learned chunk size (in work-group columns) per pass.
// One thread: the one doing the integration job's GPU work.
#include <atomic>
#include <cstdint>
#include <memory>

#include "common/vecmath.h"
#include "gpu/gpuChunks.h"
#include "gpu/gpuContext.h"
#include "gpu/imageRef.h"

namespace kelvo {

class GpuBatch;
class Shader;

// Strip rows for an output of width x height at `scale` with `available` bytes of GPU
// memory: 96 bytes per output pixel per strip row for the strip images and 16 per
// output pixel for the result; whole work-group rows, never below 16 (nor above the
// height). Scale 1 is always one strip. 64-bit throughout.
int drizzleStripRows(uint64_t available, int width, int height, int scale);

class CfaDrizzleStack {
public:
  explicit CfaDrizzleStack(GpuContext& context);
  ~CfaDrizzleStack();
  CfaDrizzleStack(const CfaDrizzleStack&) = delete;
  CfaDrizzleStack& operator=(const CfaDrizzleStack&) = delete;

  // Plans the output (width x height frames at `scale`) and its strips and acquires the
  // images, halving the strip rows while a strip image cannot be had. pixfrac is held
  // in [0.05, 1]. Throws error_t "drizzle size must be positive", "drizzle size is too
  // large" or "not enough GPU memory for a %dx%d drizzle [1x ]stack[ (%s)]".
  void begin(int width, int height, int scale, float pixfrac, float kappa, vec3 refBg);
  // Makes strip i current and clears its accumulators; "drizzle strip is out of range".
  void beginStrip(int i);

  // One pass of one raw frame (its value in red) over the current strip. `transform`
  // maps a frame position to the reference position (FITS 1-based); the output is
  // shifted by -offset. False when `cancel` was seen.
  bool stats(const ImageRef& frame, const mat3& transform, vec2 offset, vec3 bg, float scale, float weight,
             int phaseX, int phaseY, const std::atomic<bool>* cancel, GpuBatch* openBatch = nullptr,
             GpuBatch* lastBatch = nullptr);
  bool refine(const ImageRef& frame, const mat3& transform, vec2 offset, vec3 bg, float scale, float weight,
              int phaseX, int phaseY, const std::atomic<bool>* cancel, GpuBatch* openBatch = nullptr,
              GpuBatch* lastBatch = nullptr);
  bool clip(const ImageRef& frame, const mat3& transform, vec2 offset, vec3 bg, float scale, float weight,
            int phaseX, int phaseY, const std::atomic<bool>* cancel, GpuBatch* openBatch = nullptr,
            GpuBatch* lastBatch = nullptr);
  // Clears the clipped sum and its weight before the clip pass.
  void prepareClip();
  // Writes the current strip into the result and returns the result; empty when cancelled.
  ImageRef finalizeStrip(const std::atomic<bool>* cancel);
  // Keeps only the result.
  void releaseScratch();
  void dropAll();
  // Whether the current images fit a plan of that many rows.
  bool reuse(int outputWidth, int outputHeight, int rows) const;

  int outputWidth() const { return width_; }
  int outputHeight() const { return height_; }
  int stripRows() const { return stripRows_; }
  int stripCount() const { return stripCount_; }
  int originY() const { return originY_; }
  int currentRows() const { return rows_; }
  float pixfrac() const { return pixfrac_; }

  // Test seam: where begin reads the GPU memory figures (the context by default).
  void setMemoryInfoSource(std::function<GpuMemoryInfo()> source) { memoryInfo_ = std::move(source); }

private:
  enum Pass { kStats, kRefine, kClip, kFinalize };
  bool run(Pass pass, const ImageRef& frame, const mat3& transform, vec2 offset, vec3 bg, float scale,
           float weight, int phaseX, int phaseY, const std::atomic<bool>* cancel, GpuBatch* openBatch,
           GpuBatch* lastBatch);
  uint64_t availableBytes() const;
  void acquire(int rows);
  void releaseStrips();

  GpuContext& context_;
  int width_ = 0;
  int height_ = 0;
  int stripRows_ = 0;
  int stripCount_ = 1;
  int originY_ = 0;
  int rows_ = 0;
  int scale_ = 2;
  float pixfrac_ = 0.8f;
  float kappa_ = 3.0f;
  vec3 refBg_{0, 0, 0};
  ImageRef sum_, sq_, weight_, outSum_, outSq_, outWeight_;
  ImageRef result_;
  std::shared_ptr<Shader> shaders_[4];
  GpuChunkState chunks_[4];
  std::function<GpuMemoryInfo()> memoryInfo_;
};

}  // namespace kelvo

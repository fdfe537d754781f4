#pragma once
// KappaStack: integrates registered frames of one size on the GPU by kappa-sigma
// clipping without holding them together: each frame is run once through each of
// three passes (statistics, statistics limited to 1.5 sigma, clipped weighted sum)
// while it is loaded, the passes accumulating into images of the output size, and
// `finalize` divides into the result.
//
// A frame may also be placed once: its first pass writes the placed values into a
// buffer the caller keeps, and its later passes read them back from there instead of
// sampling the frame again, with the same sums. A placed frame longer than one binding
// of the device may see is bound in bands of rows (StorageBands).
//
// Owns the RGBA float accumulators (pool images, sized by `begin`; the clipped sum
// takes over a first-pass image, so four are held at a time), the result (made by the
// first `finalize` of a size, so it is not held through the passes), the seven "kappa"
// shaders (each made on first use) and one learned chunk size per pass. Every frame
// goes through stats before any refine, and through refine before any clip; the order
// of frames within a pass does not matter. One thread: the one doing the job's GPU work.
#include <atomic>
#include <memory>

#include "common/vecmath.h"
#include "gpu/gpuChunks.h"
#include "gpu/imageRef.h"

namespace kelvo {

class GpuBatch;
class GpuBuffer;
class GpuContext;
class Image;
class Shader;

class KappaStack {
public:
  explicit KappaStack(GpuContext& context);
  ~KappaStack();
  KappaStack(const KappaStack&) = delete;
  KappaStack& operator=(const KappaStack&) = delete;

  // Sizes (reusing images of equal size) and clears the accumulators. Throws error_t
  // "integrate size must be positive" or the pool's allocation failure.
  void begin(int width, int height, float kappa, vec3 refBg);

  // One pass of one frame (RGBA float, the integration size). `transform` maps an
  // output position to the frame's position, FITS 1-based (identity for frames already
  // in place); the sample is (value - bg) x scale + refBg with weight `weight`.
  // `openBatch` (open) takes the first chunk, `lastBatch` receives the last one
  // submitted but not waited for. False when `cancel` was seen.
  bool stats(const ImageRef& frame, const mat3& transform, vec3 bg, float scale, float weight,
             const std::atomic<bool>* cancel, GpuBatch* openBatch = nullptr, GpuBatch* lastBatch = nullptr);
  bool refine(const ImageRef& frame, const mat3& transform, vec3 bg, float scale, float weight,
              const std::atomic<bool>* cancel, GpuBatch* openBatch = nullptr, GpuBatch* lastBatch = nullptr);
  bool clip(const ImageRef& frame, const mat3& transform, vec3 bg, float scale, float weight,
            const std::atomic<bool>* cancel, GpuBatch* openBatch = nullptr, GpuBatch* lastBatch = nullptr);

  // The same passes for a frame placed once: `statsPlacing` is `stats` that also writes
  // each output pixel's placed value, not yet normalised, into `placed` (3 floats per
  // pixel, red, green, blue, rows top to bottom, NaN where the frame does not cover
  // the pixel; at least placedBytes() long). The later passes read such values back
  // from `placed` with `channels` floats per pixel (1: one value for all three colours)
  // and give the same sums as `refine` and `clip` of the frame.
  bool statsPlacing(const ImageRef& frame, const mat3& transform, vec3 bg, float scale, float weight,
                    const GpuBuffer& placed, const std::atomic<bool>* cancel, GpuBatch* openBatch = nullptr,
                    GpuBatch* lastBatch = nullptr);
  bool refinePlaced(const GpuBuffer& placed, int channels, vec3 bg, float scale, float weight,
                    const std::atomic<bool>* cancel, GpuBatch* openBatch = nullptr, GpuBatch* lastBatch = nullptr);
  bool clipPlaced(const GpuBuffer& placed, int channels, vec3 bg, float scale, float weight,
                  const std::atomic<bool>* cancel, GpuBatch* openBatch = nullptr, GpuBatch* lastBatch = nullptr);
  // Bytes of one placed frame of three channels at the integration size.
  uint64_t placedBytes() const;
  // What a pixel holds that no frame gave a finite sample: 0 (a stack's uncovered
  // edge), or NaN (a calibration master, whose hole must not read as a value).
  enum class Empty { Zero, NaN };
  // The integrated image, or empty when cancelled.
  ImageRef finalize(const std::atomic<bool>* cancel, Empty empty = Empty::Zero);

  // Gives the accumulators back to the pool; the result stays.
  void releaseScratch();
  void clear();

  int width() const { return width_; }
  int height() const { return height_; }

private:
  enum Pass { kStats, kRefine, kClip, kFinalize, kStatsPlace, kRefinePlaced, kClipPlaced, kPasses };
  // What a pass reads: the frame and its transform, or placed values.
  struct Input {
    Image* frame = nullptr;
    mat3 transform;
    const GpuBuffer* placed = nullptr;
    int channels = 3;
  };
  bool run(Pass pass, const Input& input, vec3 bg, float scale, float weight, const std::atomic<bool>* cancel,
           GpuBatch* openBatch, GpuBatch* lastBatch);
  Shader& shader(Pass pass);
  ImageRef& ensure(ImageRef& image, const char* name);
  // Makes the sum (cleared) out of the first-pass images at the first clip or finalize;
  // false when the stack is not begun.
  bool beginSum();

  GpuContext& context_;
  int width_ = 0;
  int height_ = 0;
  float kappa_ = 3.0f;
  vec3 refBg_{0, 0, 0};
  ImageRef statsA_, statsB_, outA_, outB_, sum_;
  ImageRef result_;
  std::shared_ptr<Shader> shaders_[kPasses];
  GpuChunkState chunks_[kPasses];
};

}  // namespace kelvo

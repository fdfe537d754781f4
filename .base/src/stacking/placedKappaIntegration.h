#pragma once
// PlacedKappaIntegration: a kappa-sigma integration that reads, calibrates, demosaics
// and places each frame once. A frame's first pass (statistics) takes it from the
// caller's frame source and keeps its placed values (PlacedFrames); its refine and clip
// passes read those back (or, for a frame that could not be kept, take it from the
// source again). The sums are the same as three passes over the frame itself.
//
// Owns the integrator (KappaStack), the kept frames and the host-visible buffer a
// frame's placed values pass through. One thread: the one doing the job's GPU work.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/vecmath.h"
#include "gpu/gpuBuffer.h"
#include "gpu/imageRef.h"
#include "stacking/kappaStack.h"
#include "stacking/placedFrames.h"

namespace kelvo {

class GpuBatch;
class GpuContext;

// How one frame enters the integration (see KappaStack::stats).
struct KappaFrame {
  mat3 placement;  // output position to frame position, FITS 1-based
  vec3 background{0, 0, 0};
  float scale = 1;
  float weight = 1;
};

// Frame k as an RGBA float image, its load recorded into the open batch where it can be.
using KappaFrameSource = std::function<ImageRef(int k, GpuBatch& batch)>;

class PlacedKappaIntegration {
public:
  // Frames whose placed values fit `memoryBudget` bytes stay in memory; the rest go to
  // the scratch file.
  PlacedKappaIntegration(GpuContext& context, uint64_t memoryBudget);
  ~PlacedKappaIntegration();
  PlacedKappaIntegration(const PlacedKappaIntegration&) = delete;
  PlacedKappaIntegration& operator=(const PlacedKappaIntegration&) = delete;

  // Starts an integration of these frames at width x height (KappaStack::begin).
  void begin(std::vector<KappaFrame> frames, int width, int height, float kappa, vec3 refBg);
  // Frame k's part of pass `pass` (0 statistics, 1 refine, 2 clip), waited for. Every
  // frame goes through a pass before any goes through the next. `source` is asked for
  // the frame in pass 0, and again later only for a frame that could not be kept.
  // `whileRunning`, when given, is called once the pass's last work is submitted and
  // before it is waited for (to read the next file while the GPU works). False when `cancel` was seen. Throws error_t "empty frame", the
  // integrator's and the kept frames' failures.
  bool step(int pass, int k, const KappaFrameSource& source, const std::atomic<bool>* cancel,
            const std::function<void()>& whileRunning = nullptr);
  // The integrated image, or empty when cancelled.
  ImageRef finalize(const std::atomic<bool>* cancel);
  // Gives back the integrator's scratch images, the kept frames (closing the scratch
  // file) and the buffer; the result stays.
  void release();

  const PlacedFrames& placed() const { return placed_; }

private:
  GpuContext& context_;
  KappaStack stack_;
  PlacedFrames placed_;
  GpuBuffer buffer_;
  std::vector<KappaFrame> frames_;
};

}  // namespace kelvo

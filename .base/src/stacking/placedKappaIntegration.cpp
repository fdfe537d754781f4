/*
 * Runs the KappaStack passes over a list of frames and caches each frame's placed values from pass
 * 0, so that passes 1 and 2 can read them back through the host buffer. In step, pass 0 loads the
 * frame from the source and places it with statsPlacing. Later passes call refinePlaced or
 * clipPlaced on the fetched values, or load and place again with refine or clip for a frame the
 * cache refused. begin must run first; release keeps only the stack's result.
 */
#include "stacking/placedKappaIntegration.h"

#include <utility>

#include "common/error.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"

namespace kelvo {

PlacedKappaIntegration::PlacedKappaIntegration(GpuContext& context, uint64_t memoryBudget)
    : context_(context), stack_(context), placed_(memoryBudget) {}

PlacedKappaIntegration::~PlacedKappaIntegration() = default;

void PlacedKappaIntegration::begin(std::vector<KappaFrame> frames, int width, int height, float kappa, vec3 refBg) {
  stack_.begin(width, height, kappa, refBg);
  frames_ = std::move(frames);
  placed_.begin(static_cast<int>(frames_.size()), static_cast<uint64_t>(width) * static_cast<uint64_t>(height));
  // The stack sizes the host buffer only after its own begin; the buffer is both statsPlacing's
  // output and fetch's target.
  ensureHostBuffer(context_, buffer_, stack_.placedBytes());
}

bool PlacedKappaIntegration::step(int pass, int k, const KappaFrameSource& source, const std::atomic<bool>* cancel,
                                  const std::function<void()>& whileRunning) {
  if (k < 0 || static_cast<size_t>(k) >= frames_.size() || pass < 0 || pass > 2)
    throw error_t("integration step %d of pass %d is out of range", k, pass);
  const KappaFrame& frame = frames_[static_cast<size_t>(k)];
  float* values = static_cast<float*>(buffer_.mapped());
  GpuBatch batch = context_.beginBatch();
  GpuBatch last;
  bool passed = false;
  if (pass == 0) {
    const ImageRef image = source(k, batch);
    if (!image) throw error_t("empty frame");
    passed = stack_.statsPlacing(image, frame.placement, frame.background, frame.scale, frame.weight, buffer_,
                                 cancel, &batch, &last);
  } else if (placed_.refused(k)) {
    // No room to keep it: placed again from the source.
    const ImageRef image = source(k, batch);
    if (!image) throw error_t("empty frame");
    auto run = pass == 1 ? &KappaStack::refine : &KappaStack::clip;
    passed = (stack_.*run)(image, frame.placement, frame.background, frame.scale, frame.weight, cancel, &batch,
                           &last);
  } else {
    const int channels = placed_.fetch(k, values);
    auto run = pass == 1 ? &KappaStack::refinePlaced : &KappaStack::clipPlaced;
    passed = (stack_.*run)(buffer_, channels, frame.background, frame.scale, frame.weight, cancel, &batch, &last);
  }
  // The batch is submitted only if it is non-empty and the pass left it open; whileRunning then
  // runs while the GPU works, before the wait on the last batch.
  if (!batch.empty() && batch.state() == GpuBatch::kOpen) context_.submit(batch);
  if (whileRunning) whileRunning();
  if (!last.empty()) context_.wait(last);
  // keep reads the mapped buffer that statsPlacing was given, so it follows the wait; a pass 0
  // that returned false keeps nothing, and a false from keep marks the frame refused for later
  // passes.
  if (passed && pass == 0) placed_.keep(k, values);
  return passed;
}

ImageRef PlacedKappaIntegration::finalize(const std::atomic<bool>* cancel) { return stack_.finalize(cancel); }

void PlacedKappaIntegration::release() {
  stack_.releaseScratch();
  placed_.release();
  buffer_.release();
}

}  // namespace kelvo

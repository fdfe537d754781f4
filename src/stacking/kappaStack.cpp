/*
 * Implements the three-pass kappa-sigma integration with one compute shader per pass, all
 * dispatched through `run`. The stats passes accumulate into statsA/statsB, the refine passes read
 * those and accumulate into outA/outB, and the clip passes read outA/outB and add into the sum. At
 * the first clip, the sum takes over the statsA image. `finalize` then divides the sum by outA's
 * clipped data into the result. Placed variants bind a caller's buffer in row bands beside or
 * instead of the frame.
 */
#include "stacking/kappaStack.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/error.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"
#include "gpu/storageBands.h"
#include "stacking/clearImages.h"

namespace kelvo {

namespace {

constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;
// Given to the refine shaders as `winsorK`; `kVarEps` goes to both the refine and clip shaders.
constexpr float kWinsorK = 1.5f;
constexpr float kVarEps = 1e-8f;

// The matrix is stored by columns: column 1 is m[3], m[4], m[5].
vec3 column(const mat3& m, int c) { return {m.m[c * 3], m.m[c * 3 + 1], m.m[c * 3 + 2]}; }

// Only 1 or 3 channels pass, so a placed read with any other count throws before any GPU work.
int placedChannels(int channels) {
  if (channels != 1 && channels != 3) throw error_t("placed frames have 1 or 3 channels");
  return channels;
}

}  // namespace

KappaStack::KappaStack(GpuContext& context) : context_(context) {}

KappaStack::~KappaStack() = default;

// An image of another size is released before the new one is acquired, so the pool can hand its
// memory straight back.
ImageRef& KappaStack::ensure(ImageRef& image, const char* name) {
  if (image && (image->width() != width_ || image->height() != height_)) image.reset();
  if (!image) image = context_.images().acquireRef(name, width_, height_, kRGBA);
  return image;
}

void KappaStack::begin(int width, int height, float kappa, vec3 refBg) {
  if (width <= 0 || height <= 0) throw error_t("integrate size must be positive");
  kappa_ = kappa;
  refBg_ = refBg;
  width_ = width;
  height_ = height;
  // The last integration's sum goes back to the pool first, so the first statistics
  // image can take its memory.
  sum_.reset();
  ensure(statsA_, "kappa.statsA");
  ensure(statsB_, "kappa.statsB");
  ensure(outA_, "kappa.outA");
  ensure(outB_, "kappa.outB");
  // The result is made by the first finalize: not held through the passes.
  if (result_ && (result_->width() != width || result_->height() != height)) result_.reset();
  // Clears only images that exist; `sum_` was just released, so it is not cleared here.
  clear();
}

void KappaStack::clear() {
  std::vector<Image*> images;
  for (ImageRef* image : {&statsA_, &statsB_, &outA_, &outB_, &sum_}) {
    if (*image) images.push_back(image->image());
  }
  if (!images.empty()) clearImages(context_, images);
}

// After the first call, `statsA_` is moved into `sum_` and `statsB_` is released. From then on,
// any stats or refine pass throws "kappa stack is not begun" until the next `begin`.
bool KappaStack::beginSum() {
  if (sum_) return true;
  if (!statsA_ || !statsB_) return false;
  // The first-pass statistics are read by nothing after the refine pass: the sum
  // takes over one image and the result will reuse the other.
  sum_ = std::move(statsA_);
  statsB_.reset();
  clearImages(context_, {sum_.image()});
  return true;
}

Shader& KappaStack::shader(Pass pass) {
  static const char* const kNames[] = {"kappaStats",      "kappaRefine",       "kappaClip",      "kappaFinalize",
                                       "kappaStatsPlace", "kappaRefinePlaced", "kappaClipPlaced"};
  std::shared_ptr<Shader>& shader = shaders_[pass];
  if (!shader) shader = Shader::create(context_, kNames[pass]);
  return *shader;
}

// Cast before multiplying, so large frames do not overflow int. For 4000 x 3000: 4000 x 3000 x 3 x
// 4 = 144,000,000 bytes.
uint64_t KappaStack::placedBytes() const {
  return static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_) * 3 * sizeof(float);
}

bool KappaStack::run(Pass pass, const Input& input, vec3 bg, float scale, float weight,
                     const std::atomic<bool>* cancel, GpuBatch* openBatch, GpuBatch* lastBatch) {
  static const char* const kLabels[] = {"kappa stats", "kappa refine", "kappa clip", "kappa finalize",
                                        "kappa stats", "kappa refine", "kappa clip"};
  const bool clipping = pass == kClip || pass == kClipPlaced;
  // Clip passes are allowed once the sum exists or can be made. Stats and refine passes are
  // allowed only before that.
  if (!(clipping ? beginSum() : statsA_ && !sum_)) throw error_t("kappa stack is not begun");
  ComputeDispatch dispatch(context_, shader(pass));
  if (input.placed) {
    // Uses the pass's channel count: 3 when placing, 1 or 3 when reading back.
    const uint64_t rowBytes = static_cast<uint64_t>(width_) * input.channels * sizeof(float);
    if (input.placed->size() < rowBytes * static_cast<uint64_t>(height_))
      throw error_t("placed frame buffer is too small");
    // A placed frame of a large camera passes what one binding may see: bound in bands.
    const GpuDeviceLimits& limits = context_.limits();
    // Rows are banded in groups of 16. For 3000 rows, that gives (3000 + 15) / 16 = 188 groups.
    // Offsets are aligned to at least 4 bytes.
    const StorageBands bands =
        storageBands(16 * rowBytes, static_cast<uint32_t>((height_ + 15) / 16), limits.maxStorageBufferRange,
                     std::max<uint64_t>(limits.minStorageBufferOffsetAlignment, 4));
    dispatch.uniform("bandRows", static_cast<int>(std::min<uint64_t>(16 * uint64_t(bands.groups), INT32_MAX)));
    // The placing pass writes three floats per pixel and needs no `channels` uniform. The later
    // passes read the buffer and are told how many floats each pixel holds.
    if (pass == kStatsPlace) {
      dispatch.writeBands("u_placed", *input.placed, bands);
    } else {
      dispatch.readBands("u_placed", *input.placed, bands).uniform("channels", input.channels);
    }
  }
  // Passes that read a placed buffer have no frame and bind no transform.
  if (input.frame) {
    dispatch.read("u_image", *input.frame)
        .uniform("col0", column(input.transform, 0))
        .uniform("col1", column(input.transform, 1))
        .uniform("col2", column(input.transform, 2));
  }
  dispatch.uniform("bg", bg).uniform("refBg", refBg_).uniform("scale", scale).uniform("weight", weight);
  switch (pass) {
    case kStats:
    case kStatsPlace:
      dispatch.readWrite("u_statsA", *statsA_).readWrite("u_statsB", *statsB_);
      break;
    case kRefine:
    case kRefinePlaced:
      dispatch.read("u_statsA", *statsA_)
          .read("u_statsB", *statsB_)
          .readWrite("u_outA", *outA_)
          .readWrite("u_outB", *outB_)
          .uniform("winsorK", kWinsorK)
          .uniform("varEps", kVarEps);
      break;
    // The clip passes read the refined statistics from outA/outB under the stats binding names and
    // add into `u_sum`.
    default:
      dispatch.read("u_statsA", *outA_)
          .read("u_statsB", *outB_)
          .readWrite("u_sum", *sum_)
          .uniform("kappa", kappa_)
          .uniform("varEps", kVarEps);
      break;
  }
  // Every accumulator has the integration size, so covering outA_ covers the whole output.
  dispatch.over(*outA_);
  // Each pass keeps its own learned chunk size in `chunks_`, indexed by the pass.
  return dispatch.submitChunks(chunks_[pass], cancel, nullptr, nullptr, kLabels[pass], openBatch, lastBatch);
}

namespace {

// The input of a pass over a frame; throws when there is none.
Image* frameOf(const ImageRef& frame) {
  // An empty frame reference gives the same error text as an unbegun stack.
  if (!frame) throw error_t("kappa stack is not begun");
  return frame.image();
}

}  // namespace

bool KappaStack::stats(const ImageRef& frame, const mat3& transform, vec3 bg, float scale, float weight,
                       const std::atomic<bool>* cancel, GpuBatch* openBatch, GpuBatch* lastBatch) {
  return run(kStats, {frameOf(frame), transform}, bg, scale, weight, cancel, openBatch, lastBatch);
}

bool KappaStack::refine(const ImageRef& frame, const mat3& transform, vec3 bg, float scale, float weight,
                        const std::atomic<bool>* cancel, GpuBatch* openBatch, GpuBatch* lastBatch) {
  return run(kRefine, {frameOf(frame), transform}, bg, scale, weight, cancel, openBatch, lastBatch);
}

bool KappaStack::clip(const ImageRef& frame, const mat3& transform, vec3 bg, float scale, float weight,
                      const std::atomic<bool>* cancel, GpuBatch* openBatch, GpuBatch* lastBatch) {
  return run(kClip, {frameOf(frame), transform}, bg, scale, weight, cancel, openBatch, lastBatch);
}

bool KappaStack::statsPlacing(const ImageRef& frame, const mat3& transform, vec3 bg, float scale, float weight,
                              const GpuBuffer& placed, const std::atomic<bool>* cancel, GpuBatch* openBatch,
                              GpuBatch* lastBatch) {
  return run(kStatsPlace, {frameOf(frame), transform, &placed, 3}, bg, scale, weight, cancel, openBatch,
             lastBatch);
}

bool KappaStack::refinePlaced(const GpuBuffer& placed, int channels, vec3 bg, float scale, float weight,
                              const std::atomic<bool>* cancel, GpuBatch* openBatch, GpuBatch* lastBatch) {
  return run(kRefinePlaced, {nullptr, mat3::identity(), &placed, placedChannels(channels)}, bg, scale, weight,
             cancel, openBatch, lastBatch);
}

bool KappaStack::clipPlaced(const GpuBuffer& placed, int channels, vec3 bg, float scale, float weight,
                            const std::atomic<bool>* cancel, GpuBatch* openBatch, GpuBatch* lastBatch) {
  return run(kClipPlaced, {nullptr, mat3::identity(), &placed, placedChannels(channels)}, bg, scale, weight,
             cancel, openBatch, lastBatch);
}

ImageRef KappaStack::finalize(const std::atomic<bool>* cancel, Empty empty) {
  // Returns empty when the stack was never begun, or when `releaseScratch` has already dropped the
  // accumulators.
  if (!beginSum() || !outA_) return {};
  ensure(result_, "kappa.result");
  ComputeDispatch dispatch(context_, shader(kFinalize));
  dispatch.read("u_sum", *sum_)
      .read("u_clipped", *outA_)
      .write("u_result", *result_)
      .uniform("emptyIsNaN", empty == Empty::NaN ? 1 : 0)
      .over(*result_);
  // On cancellation, nothing is returned, though `result_` stays allocated for the next call.
  if (!dispatch.submitChunks(chunks_[kFinalize], cancel, nullptr, nullptr, "kappa finalize")) return {};
  return result_;
}

// `result_` stays allocated; every later pass throws until `begin` sizes the accumulators again.
void KappaStack::releaseScratch() {
  statsA_.reset();
  statsB_.reset();
  outA_.reset();
  outB_.reset();
  sum_.reset();
}

}  // namespace kelvo

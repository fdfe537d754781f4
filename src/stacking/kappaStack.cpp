#include "stacking/kappaStack.h"

#include <vector>

#include "common/error.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"
#include "stacking/clearImages.h"

namespace kelvo {

namespace {

constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;
constexpr float kWinsorK = 1.5f;
constexpr float kVarEps = 1e-8f;

vec3 column(const mat3& m, int c) { return {m.m[c * 3], m.m[c * 3 + 1], m.m[c * 3 + 2]}; }

}  // namespace

KappaStack::KappaStack(GpuContext& context)
    : context_(context),
      shaders_{Shader::create(context, "kappaStats"), Shader::create(context, "kappaRefine"),
               Shader::create(context, "kappaClip"), Shader::create(context, "kappaFinalize")} {}

KappaStack::~KappaStack() = default;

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
  clear();
}

void KappaStack::clear() {
  std::vector<Image*> images;
  for (ImageRef* image : {&statsA_, &statsB_, &outA_, &outB_, &sum_}) {
    if (*image) images.push_back(image->image());
  }
  if (!images.empty()) clearImages(context_, images);
}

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

bool KappaStack::run(Pass pass, const ImageRef& frame, const mat3& transform, vec3 bg, float scale, float weight,
                     const std::atomic<bool>* cancel, GpuBatch* openBatch, GpuBatch* lastBatch) {
  static const char* const kLabels[] = {"kappa stats", "kappa refine", "kappa clip"};
  if (!frame || !(pass == kClip ? beginSum() : statsA_ && !sum_)) throw error_t("kappa stack is not begun");
  ComputeDispatch dispatch(context_, *shaders_[pass]);
  dispatch.read("u_image", *frame)
      .uniform("col0", column(transform, 0))
      .uniform("col1", column(transform, 1))
      .uniform("col2", column(transform, 2))
      .uniform("bg", bg)
      .uniform("refBg", refBg_)
      .uniform("scale", scale)
      .uniform("weight", weight);
  switch (pass) {
    case kStats:
      dispatch.readWrite("u_statsA", *statsA_).readWrite("u_statsB", *statsB_);
      break;
    case kRefine:
      dispatch.read("u_statsA", *statsA_)
          .read("u_statsB", *statsB_)
          .readWrite("u_outA", *outA_)
          .readWrite("u_outB", *outB_)
          .uniform("winsorK", kWinsorK)
          .uniform("varEps", kVarEps);
      break;
    default:
      dispatch.read("u_statsA", *outA_)
          .read("u_statsB", *outB_)
          .readWrite("u_sum", *sum_)
          .uniform("kappa", kappa_)
          .uniform("varEps", kVarEps);
      break;
  }
  dispatch.over(*outA_);
  return dispatch.submitChunks(chunks_[pass], cancel, nullptr, nullptr, kLabels[pass], openBatch, lastBatch);
}

bool KappaStack::stats(const ImageRef& frame, const mat3& transform, vec3 bg, float scale, float weight,
                       const std::atomic<bool>* cancel, GpuBatch* openBatch, GpuBatch* lastBatch) {
  return run(kStats, frame, transform, bg, scale, weight, cancel, openBatch, lastBatch);
}

bool KappaStack::refine(const ImageRef& frame, const mat3& transform, vec3 bg, float scale, float weight,
                        const std::atomic<bool>* cancel, GpuBatch* openBatch, GpuBatch* lastBatch) {
  return run(kRefine, frame, transform, bg, scale, weight, cancel, openBatch, lastBatch);
}

bool KappaStack::clip(const ImageRef& frame, const mat3& transform, vec3 bg, float scale, float weight,
                      const std::atomic<bool>* cancel, GpuBatch* openBatch, GpuBatch* lastBatch) {
  return run(kClip, frame, transform, bg, scale, weight, cancel, openBatch, lastBatch);
}

ImageRef KappaStack::finalize(const std::atomic<bool>* cancel) {
  if (!beginSum() || !outA_) return {};
  ensure(result_, "kappa.result");
  ComputeDispatch dispatch(context_, *shaders_[kFinalize]);
  dispatch.read("u_sum", *sum_).read("u_clipped", *outA_).write("u_result", *result_).over(*result_);
  if (!dispatch.submitChunks(chunks_[kFinalize], cancel, nullptr, nullptr, "kappa finalize")) return {};
  return result_;
}

void KappaStack::releaseScratch() {
  statsA_.reset();
  statsB_.reset();
  outA_.reset();
  outB_.reset();
  sum_.reset();
}

}  // namespace kelvo

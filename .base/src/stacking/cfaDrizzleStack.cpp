/*
 * Builds an output of the frame size times `scale`, split into horizontal strips whose height
 * comes from the GPU memory figures. For the current strip, each frame runs through the stats,
 * refine and clip passes, and finalize then writes the strip into the result. The six strip images
 * swap roles between passes: stats accumulates into sum, sq and weight; refine reads those and
 * accumulates into the out images; clip reads the out images and accumulates into sum and weight
 * again, which finalize reads. Each strip needs this order: beginStrip, stats over every frame,
 * refine over every frame, prepareClip, clip over every frame, then finalizeStrip.
 */
#include "stacking/cfaDrizzleStack.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "common/error.h"
#include "common/log.h"
#include "gpu/computeDispatch.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"
#include "stacking/clearImages.h"

namespace kelvo {

namespace {

constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;
// Refine receives kWinsorK as winsorK (the header's 1.5 sigma); refine and clip both receive
// kVarEps as varEps.
constexpr float kWinsorK = 1.5f;
constexpr float kVarEps = 1e-8f;
constexpr uint64_t kMiB = 1024 * 1024;
// Work-group side in pixels: dispatches cover ceil(width/16) x ceil(rows/16) groups, and strip
// rows are kept to multiples of it.
constexpr uint32_t kGroup = 16;

vec3 column(const mat3& m, int c) { return {m.m[c * 3], m.m[c * 3 + 1], m.m[c * 3 + 2]}; }

// Writes x and y into elements 6 and 7, the third column in the order column() reads, and leaves
// the rest as a default mat3 has them.
mat3 translation(float x, float y) {
  mat3 t;
  t.m[6] = x;
  t.m[7] = y;
  return t;
}

}  // namespace

// The whole height when the memory covers 96 bytes per output pixel, so every strip image is full
// height. Otherwise it is what remains after the result's 16 bytes per pixel, divided by 96 bytes
// per pixel of one row. Example: an 8000x6000 output (48e6 pixels) with 2e9 bytes gives (2e9 -
// 768e6) / 768000 = 1604 rows, rounded down to 1600. With no more than 16 bytes per pixel, r stays
// 16.
int drizzleStripRows(uint64_t available, int width, int height, int scale) {
  if (scale == 1) return height;
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  uint64_t r = 16;
  if (available >= 96 * pixels) {
    r = static_cast<uint64_t>(height);
  } else if (16 * pixels < available) {
    r = (available - 16 * pixels) / (96 * static_cast<uint64_t>(width));
  }
  // Heights under 16 skip the rounding, and the clamp below then returns the height itself.
  if (height >= 16) r = r / 16 * 16;
  return static_cast<int>(std::min<uint64_t>(std::max<uint64_t>(r, 16), static_cast<uint64_t>(height)));
}

CfaDrizzleStack::CfaDrizzleStack(GpuContext& context)
    : context_(context),
      shaders_{Shader::create(context, "cfaDrizzleStats"), Shader::create(context, "cfaDrizzleRefine"),
               Shader::create(context, "cfaDrizzleClip"), Shader::create(context, "cfaDrizzleFinalize")} {}

CfaDrizzleStack::~CfaDrizzleStack() = default;

// When the usage and budget are known, three quarters of what the budget leaves after current
// usage (zero once usage reaches the budget); otherwise half the heap.
uint64_t CfaDrizzleStack::availableBytes() const {
  const GpuMemoryInfo memory = memoryInfo_ ? memoryInfo_() : context_.memoryInfo();
  if (memory.known) {
    const uint64_t free = memory.usage >= memory.budget ? 0 : memory.budget - memory.usage;
    log_file::global().message("[stacker] GPU memory %llu/%llu MB, %llu MB available",
                               static_cast<unsigned long long>(memory.usage / kMiB),
                               static_cast<unsigned long long>(memory.heapSize / kMiB),
                               static_cast<unsigned long long>(free / kMiB));
    return free / 4 * 3;
  }
  log_file::global().message("[stacker] GPU memory %llu MB", static_cast<unsigned long long>(memory.heapSize / kMiB));
  return memory.heapSize / 2;
}

// A single-strip plan (rows equal to the height) must hold no separate result, since sq becomes
// the result; a multi-strip plan needs a full-size one. Any missing or wrongly sized strip image
// fails the check.
bool CfaDrizzleStack::reuse(int outputWidth, int outputHeight, int rows) const {
  for (const ImageRef* image : {&sum_, &sq_, &weight_, &outSum_, &outSq_, &outWeight_}) {
    if (!*image || (*image)->width() != outputWidth || (*image)->height() != rows) return false;
  }
  if (rows == outputHeight) return !result_;
  return result_ && result_->width() == outputWidth && result_->height() == outputHeight;
}

void CfaDrizzleStack::releaseStrips() {
  for (ImageRef* image : {&sum_, &sq_, &weight_, &outSum_, &outSq_, &outWeight_}) image->reset();
}

// Loops until reuse accepts the images. Each round it keeps the images that already fit, drops the
// others and any result the plan does not need, then acquires what is missing. When an acquire
// throws, the strip rows are halved and the next round tries again.
void CfaDrizzleStack::acquire(int rows) {
  for (;;) {
    if (reuse(width_, height_, rows)) break;
    const bool single = rows >= height_;
    for (ImageRef* image : {&sum_, &sq_, &weight_, &outSum_, &outSq_, &outWeight_}) {
      if (*image && ((*image)->width() != width_ || (*image)->height() != rows)) image->reset();
    }
    if (result_ && (single || result_->width() != width_ || result_->height() != height_)) result_.reset();
    ImagePool& pool = context_.images();
    // The result is acquired first: it is full size whatever the strip rows, so if it cannot be
    // had no smaller strip would help, and everything is dropped.
    if (!single && !result_) {
      try {
        result_ = pool.acquireRef("drizzle.result", width_, height_, kRGBA);
      } catch (const std::exception&) {
        dropAll();
        throw error_t("not enough GPU memory for a %dx%d drizzle stack", width_, height_);
      }
    }
    try {
      const char* names[] = {"drizzle.sum", "drizzle.sq", "drizzle.weight",
                             "drizzle.outSum", "drizzle.outSq", "drizzle.outWeight"};
      ImageRef* images[] = {&sum_, &sq_, &weight_, &outSum_, &outSq_, &outWeight_};
      for (int i = 0; i < 6; ++i) {
        if (!*images[i]) *images[i] = pool.acquireRef(names[i], width_, rows, kRGBA);
      }
    } catch (const std::exception& e) {
      // A full-height sq left from a single-strip plan is kept as the result of the smaller plan,
      // so the next round need not acquire another full-size image.
      if (!result_ && sq_ && sq_->width() == width_ && sq_->height() == height_) result_ = sq_;
      releaseStrips();
      // Scale 1 is always a single strip, so there is nothing smaller to try.
      if (scale_ == 1) {
        throw error_t("not enough GPU memory for a %dx%d drizzle 1x stack (%s)", width_, height_, e.what());
      }
      // Half the rows, rounded down to whole work groups: 1600 gives 800, 40 gives 16, and 16
      // gives 0, which ends the retries. Heights under 16 are simply halved.
      const int next = height_ > 15 ? rows / 32 * 16 : rows / 2;
      if (next < 16 || next >= rows) {
        throw error_t("not enough GPU memory for a %dx%d drizzle stack (%s)", width_, height_, e.what());
      }
      log_file::global().message("[stacker] drizzle: %s, retrying with %d-row strips", e.what(), next);
      rows = next;
    }
  }
  stripRows_ = rows;
}

void CfaDrizzleStack::begin(int width, int height, int scale, float pixfrac, float kappa, vec3 refBg) {
  if (width < 1 || height < 1 || scale < 1) throw error_t("drizzle size must be positive");
  // Keeps width * scale and height * scale within int.
  if (width > INT_MAX / scale || height > INT_MAX / scale) throw error_t("drizzle size is too large");
  scale_ = scale;
  pixfrac_ = std::clamp(pixfrac, 0.05f, 1.0f);
  kappa_ = kappa;
  refBg_ = refBg;
  const uint64_t available = availableBytes();
  width_ = width * scale;
  height_ = height * scale;
  acquire(drizzleStripRows(available, width_, height_, scale_));
  // Ceiling division: a height of 12000 with 1600-row strips gives 8 strips, the last one 800 rows
  // high.
  stripCount_ = (height_ + stripRows_ - 1) / stripRows_;
  originY_ = 0;
  // No strip is current until beginStrip sets the origin and the rows.
  rows_ = 0;
  log_file::global().message("[stacker] drizzle output %dx%d in %d strips of %d rows", width_, height_, stripCount_,
                             stripRows_);
}

void CfaDrizzleStack::beginStrip(int i) {
  // sum_ is empty after releaseScratch or dropAll, so strips need a new begin after either.
  if (i < 0 || i >= stripCount_ || !sum_) throw error_t("drizzle strip is out of range");
  originY_ = i * stripRows_;
  // The last strip is shorter: strip 7 of the 8 above starts at originY 11200 and has 800 rows.
  rows_ = std::min(height_ - originY_, stripRows_);
  clearImages(context_, {sum_.image(), sq_.image(), weight_.image(), outSum_.image(), outSq_.image(),
                         outWeight_.image()});
}

void CfaDrizzleStack::prepareClip() {
  if (!sum_) return;
  // Clip accumulates into sum and weight, which still hold the stats totals that refine has
  // already read; clip does not write sq, so sq is not cleared.
  clearImages(context_, {sum_.image(), weight_.image()});
}

bool CfaDrizzleStack::run(Pass pass, const ImageRef& frame, const mat3& transform, vec2 offset, vec3 bg,
                          float scale, float weight, int phaseX, int phaseY, const std::atomic<bool>* cancel,
                          GpuBatch* openBatch, GpuBatch* lastBatch) {
  static const char* const kLabels[] = {"drizzle stats", "drizzle refine", "drizzle clip"};
  if (!frame || !sum_) throw error_t("drizzle strip is out of range");
  // The transform works on 1-based positions; the kernels on pixel edges (0 to size).
  const mat3 edges = translation(-0.5f, -0.5f) * transform * translation(0.5f, 0.5f);
  // forward shifts the output by -offset after the edge conversion. inverse applies
  // inverseOrIdentity(edges, 1e-12) after the +offset shift, which undoes forward's -offset.
  const mat3 forward = translation(-offset.x, -offset.y) * edges;
  const mat3 inverse = inverseOrIdentity(edges, 1e-12) * translation(offset.x, offset.y);
  ComputeDispatch dispatch(context_, *shaders_[pass]);
  dispatch.read("u_image", *frame)
      .uniform("col0", column(forward, 0))
      .uniform("col1", column(forward, 1))
      .uniform("col2", column(forward, 2))
      .uniform("invCol0", column(inverse, 0))
      .uniform("invCol1", column(inverse, 1))
      .uniform("invCol2", column(inverse, 2))
      .uniform("bg", bg)
      .uniform("refBg", refBg_)
      .uniform("scale", scale)
      .uniform("weight", weight)
      .uniform("outScale", static_cast<float>(scale_))
      .uniform("pixfrac", pixfrac_)
      .uniform("phaseX", phaseX)
      .uniform("phaseY", phaseY)
      .uniform("originY", originY_)
      .uniform("rows", rows_);
  switch (pass) {
    case kStats:
      dispatch.readWrite("u_sum", *sum_).readWrite("u_sq", *sq_).readWrite("u_weight", *weight_);
      break;
    case kRefine:
      dispatch.read("u_statsSum", *sum_)
          .read("u_statsSq", *sq_)
          .read("u_statsWeight", *weight_)
          .readWrite("u_outSum", *outSum_)
          .readWrite("u_outSq", *outSq_)
          .readWrite("u_outWeight", *outWeight_)
          .uniform("winsorK", kWinsorK)
          .uniform("varEps", kVarEps);
      break;
    // Only kClip reaches here: run is called from stats, refine and clip alone, and kLabels has no
    // entry for kFinalize.
    default:
      dispatch.read("u_statsSum", *outSum_)
          .read("u_statsSq", *outSq_)
          .read("u_statsWeight", *outWeight_)
          .readWrite("u_outSum", *sum_)
          .readWrite("u_outWeight", *weight_)
          .uniform("kappa", kappa_)
          .uniform("varEps", kVarEps);
      break;
  }
  // One invocation per output pixel of the current strip, in 16x16 groups; chunkColumns splits the
  // dispatch by columns, and the chunk size carried in chunks_[pass] persists across calls.
  dispatch.groups((static_cast<uint32_t>(width_) + kGroup - 1) / kGroup,
                  (static_cast<uint32_t>(rows_) + kGroup - 1) / kGroup)
      .chunkColumns();
  return dispatch.submitChunks(chunks_[pass], cancel, nullptr, nullptr, kLabels[pass], openBatch, lastBatch);
}

bool CfaDrizzleStack::stats(const ImageRef& frame, const mat3& transform, vec2 offset, vec3 bg, float scale,
                            float weight, int phaseX, int phaseY, const std::atomic<bool>* cancel,
                            GpuBatch* openBatch, GpuBatch* lastBatch) {
  return run(kStats, frame, transform, offset, bg, scale, weight, phaseX, phaseY, cancel, openBatch, lastBatch);
}

bool CfaDrizzleStack::refine(const ImageRef& frame, const mat3& transform, vec2 offset, vec3 bg, float scale,
                             float weight, int phaseX, int phaseY, const std::atomic<bool>* cancel,
                             GpuBatch* openBatch, GpuBatch* lastBatch) {
  return run(kRefine, frame, transform, offset, bg, scale, weight, phaseX, phaseY, cancel, openBatch, lastBatch);
}

bool CfaDrizzleStack::clip(const ImageRef& frame, const mat3& transform, vec2 offset, vec3 bg, float scale,
                           float weight, int phaseX, int phaseY, const std::atomic<bool>* cancel,
                           GpuBatch* openBatch, GpuBatch* lastBatch) {
  return run(kClip, frame, transform, offset, bg, scale, weight, phaseX, phaseY, cancel, openBatch, lastBatch);
}

ImageRef CfaDrizzleStack::finalizeStrip(const std::atomic<bool>* cancel) {
  if (!sum_) throw error_t("drizzle strip is out of range");
  // With a single strip there is no result_, so sq takes the result: it is full height and
  // finalize does not read it.
  ImageRef target = result_ ? result_ : sq_;
  ComputeDispatch dispatch(context_, *shaders_[kFinalize]);
  dispatch.read("u_sum", *sum_)
      .read("u_weight", *weight_)
      .write("u_result", *target)
      .uniform("fillMissing", scale_ == 1 ? 1 : 0)
      .uniform("originY", originY_)
      .uniform("rows", rows_)
      .groups((static_cast<uint32_t>(width_) + kGroup - 1) / kGroup,
              (static_cast<uint32_t>(rows_) + kGroup - 1) / kGroup)
      .chunkColumns();
  // An empty ImageRef tells the caller the dispatch was cancelled.
  if (!dispatch.submitChunks(chunks_[kFinalize], cancel, nullptr, nullptr, "drizzle finalize")) return {};
  return target;
}

void CfaDrizzleStack::releaseScratch() {
  // With a single strip the result lives in sq_, so it moves to result_ before the strip images
  // are released; with several strips result_ already holds them all.
  if (!result_ && sq_) result_ = sq_;
  releaseStrips();
}

void CfaDrizzleStack::dropAll() {
  releaseStrips();
  result_.reset();
}

}  // namespace kelvo

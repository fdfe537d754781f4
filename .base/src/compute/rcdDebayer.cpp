/*
 * Debayers a mosaic image on the GPU with the "rcdDebayer" compute shader into a cached RGBA float
 * image. The result image is kept between calls and acquired again from the pool only when the
 * size changes. run sizes the cache itself; appendFull does not, so a cache sized by an earlier
 * run or ensure is needed. Both calls return a reference to the same cached image, so a later call
 * writes over the earlier result.
 */
#include "compute/rcdDebayer.h"

#include "common/error.h"
#include "common/log.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"

namespace kelvo {
namespace {

constexpr uint32_t kGroupSize = 16;

// This is a rounding-up division: a height of 16 gives 1 group, 17 gives 2 and 100 gives 7.
uint32_t groupRows(int height) { return (static_cast<uint32_t>(height) + kGroupSize - 1) / kGroupSize; }

}  // namespace

RcdDebayer::RcdDebayer(GpuContext& context) : cache_(std::make_unique<Cache>()) {
  cache_->shader = Shader::create(context, "rcdDebayer");
}

RcdDebayer::~RcdDebayer() = default;

void RcdDebayer::ensure(ImagePool& pool, int width, int height) {
  Cache& cache = *cache_;
  // When the size is the same, the image is reused; otherwise the old reference is dropped before
  // the new one is acquired.
  if (cache.result && cache.width == width && cache.height == height) return;
  releaseScratch();
  cache.result = pool.acquireRef("rcd.result", width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
  cache.width = width;
  cache.height = height;
  log_file::global().message("rcd cache %dx%d", width, height);
}

void RcdDebayer::releaseScratch() {
  cache_->result.reset();
  cache_->width = 0;
  cache_->height = 0;
}

bool RcdDebayer::coversHeight(int height) const {
  const Cache& cache = *cache_;
  if (!cache.result || cache.height != height || height < 1) return false;
  // A chunk row count of 0 or 1 counts as 1, so a height up to 16 is covered as soon as the image
  // is cached at that height.
  const uint32_t learned = cache.chunks.rows > 1 ? cache.chunks.rows : 1;
  return learned >= groupRows(height);
}

ComputeDispatch RcdDebayer::pass(GpuContext& context, Image& mosaic, int phaseX, int phaseY) {
  ComputeDispatch pass(context, *cache_->shader);
  pass.read("u_raw", mosaic)
      .write("u_result", *cache_->result)
      .uniform("phaseX", phaseX)
      .uniform("phaseY", phaseY)
      .over(mosaic);
  return pass;
}

void RcdDebayer::recordPasses(GpuBatch& batch, Image& mosaic, int phaseX, int phaseY) {
  pass(*batch.context(), mosaic, phaseX, phaseY).record(batch);
}

ImageRef RcdDebayer::appendFull(GpuBatch& batch, Image& mosaic, int phaseX, int phaseY) {
  if (mosaic.width() < 1 || mosaic.height() < 1) return {};
  // The batch must be open, non-empty and hold a command buffer; otherwise nothing is recorded and
  // an empty reference is returned.
  if (batch.empty() || batch.commandBuffer() == VK_NULL_HANDLE || batch.state() != GpuBatch::kOpen) return {};
  // If the width does not match or the height is not covered, the result is an empty reference
  // rather than a chunked submit like run's.
  if (!coversHeight(mosaic.height()) || cache_->width != mosaic.width()) return {};
  recordPasses(batch, mosaic, phaseX, phaseY);
  return cache_->result;
}

ImageRef RcdDebayer::run(GpuContext& context, Image& mosaic, int phaseX, int phaseY) {
  if (mosaic.width() < 1 || mosaic.height() < 1) throw error_t("debayer image is empty");
  ensure(context.images(), mosaic.width(), mosaic.height());
  // A covered height is recorded as a single dispatch in its own batch and submitted at once.
  if (coversHeight(mosaic.height())) {
    GpuBatch batch = context.beginBatch();
    recordPasses(batch, mosaic, phaseX, phaseY);
    context.submit(batch);
    return cache_->result;
  }
  // An uncovered height is submitted in pieces, as set by the cache's chunk settings.
  pass(context, mosaic, phaseX, phaseY).submitChunks(cache_->chunks);
  return cache_->result;
}

}  // namespace kelvo

#include "compute/rcdDebayer.h"

#include "common/error.h"
#include "common/log.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"

namespace kelvo {
namespace {

constexpr uint32_t kGroupSize = 16;
// The holes pass's group counts ahead of the tile list, in bytes.
constexpr uint64_t kCountsBytes = 3 * sizeof(uint32_t);

uint32_t groupRows(int height) { return (static_cast<uint32_t>(height) + kGroupSize - 1) / kGroupSize; }

}  // namespace

// The demosaic, the listing of its tiles with holes and the holes pass, recorded
// together over the same rows of work groups (tiles): the later passes read only their
// own tiles of the result. Each batch they go into keeps the tile list alive.
struct RcdDebayer::Passes {
  ComputeDispatch demosaic;
  ComputeDispatch holeTiles;
  ComputeDispatch holes;
  std::shared_ptr<GpuBuffer> tiles;

  // Rows [firstRow, firstRow + rowCount) of tiles into the calling thread's recording
  // batch, whose command buffer commandBuffer is.
  void record(VkCommandBuffer commandBuffer, uint32_t firstRow, uint32_t rowCount) {
    GpuBatch& batch = *GpuBatch::recording();
    batch.keep(tiles);
    // The holes pass starts with no work group, one row and one layer.
    batch.fill(tiles->buffer(), 0, sizeof(uint32_t), 0);
    batch.fill(tiles->buffer(), sizeof(uint32_t), 2 * sizeof(uint32_t), 1);
    demosaic.record(commandBuffer, firstRow, rowCount);
    holeTiles.record(commandBuffer, firstRow, rowCount);
    holes.record(commandBuffer, firstRow, rowCount);
  }
  static void recordChunk(VkCommandBuffer commandBuffer, uint32_t firstRow, uint32_t rowCount, void* self) {
    static_cast<Passes*>(self)->record(commandBuffer, firstRow, rowCount);
  }
};

RcdDebayer::RcdDebayer(GpuContext& context) : cache_(std::make_unique<Cache>()) {
  cache_->shader = Shader::create(context, "rcdDebayer");
  cache_->holeTilesShader = Shader::create(context, "rcdHoleTiles");
  cache_->holesShader = Shader::create(context, "rcdHoles");
}

RcdDebayer::~RcdDebayer() = default;

void RcdDebayer::ensure(ImagePool& pool, int width, int height) {
  Cache& cache = *cache_;
  if (cache.result && cache.width == width && cache.height == height) return;
  releaseScratch();
  cache.result = pool.acquireRef("rcd.result", width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
  cache.width = width;
  cache.height = height;
  log_file::global().message("rcd cache %dx%d", width, height);
}

void RcdDebayer::releaseScratch() {
  cache_->result.reset();
  cache_->holeTiles.reset();
  cache_->width = 0;
  cache_->height = 0;
}

bool RcdDebayer::coversHeight(int height) const {
  const Cache& cache = *cache_;
  if (!cache.result || cache.height != height || height < 1) return false;
  const uint32_t learned = cache.chunks.rows > 1 ? cache.chunks.rows : 1;
  return learned >= groupRows(height);
}

RcdDebayer::Passes RcdDebayer::passes(GpuContext& context, Image& mosaic, int phaseX, int phaseY) {
  Cache& cache = *cache_;
  // Made for the result image's size with its first pass; released with it.
  if (!cache.holeTiles) {
    const uint64_t tiles = uint64_t(groupRows(cache.width)) * groupRows(cache.height);
    cache.holeTiles = std::make_shared<GpuBuffer>(
        createGpuBuffer(context, kCountsBytes + tiles * sizeof(uint32_t),
                        VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT |
                            VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
  }
  Passes passes{ComputeDispatch(context, *cache.shader), ComputeDispatch(context, *cache.holeTilesShader),
                ComputeDispatch(context, *cache.holesShader), cache.holeTiles};
  passes.demosaic.read("u_raw", mosaic)
      .write("u_result", *cache.result)
      .uniform("phaseX", phaseX)
      .uniform("phaseY", phaseY)
      .over(mosaic);
  // One invocation per tile, in groups of 64 along each row of tiles.
  passes.holeTiles.read("u_raw", mosaic)
      .read("u_result", *cache.result)
      .readWrite("u_holeTiles", *cache.holeTiles)
      .groups((groupRows(mosaic.width()) + 63) / 64, groupRows(mosaic.height()));
  passes.holes.read("u_raw", mosaic)
      .readWrite("u_result", *cache.result)
      .read("u_holeTiles", *cache.holeTiles)
      .uniform("phaseX", phaseX)
      .uniform("phaseY", phaseY)
      .groupsFrom(*cache.holeTiles);
  return passes;
}

void RcdDebayer::recordPasses(GpuBatch& batch, Image& mosaic, int phaseX, int phaseY) {
  GpuBatch::Recording recording(&batch);
  passes(*batch.context(), mosaic, phaseX, phaseY).record(batch.commandBuffer(), 0, groupRows(mosaic.height()));
}

ImageRef RcdDebayer::appendFull(GpuBatch& batch, Image& mosaic, int phaseX, int phaseY) {
  if (mosaic.width() < 1 || mosaic.height() < 1) return {};
  if (batch.empty() || batch.commandBuffer() == VK_NULL_HANDLE || batch.state() != GpuBatch::kOpen) return {};
  if (!coversHeight(mosaic.height()) || cache_->width != mosaic.width()) return {};
  recordPasses(batch, mosaic, phaseX, phaseY);
  return cache_->result;
}

ImageRef RcdDebayer::run(GpuContext& context, Image& mosaic, int phaseX, int phaseY) {
  if (mosaic.width() < 1 || mosaic.height() < 1) throw error_t("debayer image is empty");
  ensure(context.images(), mosaic.width(), mosaic.height());
  if (coversHeight(mosaic.height())) {
    GpuBatch batch = context.beginBatch();
    recordPasses(batch, mosaic, phaseX, phaseY);
    context.submit(batch);
    return cache_->result;
  }
  Passes chunked = passes(context, mosaic, phaseX, phaseY);
  context.submitChunks(groupRows(mosaic.height()), cache_->chunks, Passes::recordChunk, &chunked);
  return cache_->result;
}

}  // namespace kelvo

#include "compute/rcdDebayer.h"

#include "common/error.h"
#include "common/log.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"

namespace kelvo {
namespace {

constexpr uint32_t kGroupSize = 16;

uint32_t groupRows(int height) { return (static_cast<uint32_t>(height) + kGroupSize - 1) / kGroupSize; }

// Orders earlier writes of both images (shader or transfer) before the pass's reads
// and writes, or the pass's writes before whatever follows.
void imageBarrier(VkCommandBuffer commandBuffer, Image& mosaic, Image& result,
                  VkPipelineStageFlags destinationStage) {
  constexpr VkAccessFlags kWrites = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
  constexpr VkAccessFlags kShader = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
  const VkImageMemoryBarrier barriers[2] = {
      imageMemoryBarrier(mosaic.image(), VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, kWrites, kShader),
      imageMemoryBarrier(result.image(), VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, kWrites, kShader)};
  vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, destinationStage, 0, 0,
                       nullptr, 0, nullptr, 2, barriers);
}

struct ChunkJob {
  RcdDebayer* debayer;
  Image* mosaic;
};

}  // namespace

RcdDebayer::RcdDebayer(GpuContext& context) : cache_(std::make_unique<Cache>()) {
  cache_->shader = Shader::create(context, "rcdDebayer");
}

RcdDebayer::~RcdDebayer() = default;

void RcdDebayer::ensure(ImagePool& pool, int width, int height) {
  Cache& cache = *cache_;
  if (cache.result && cache.width == width && cache.height == height) return;
  releaseScratch();
  ImageRef result = pool.acquireRef("rcd.result", width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
  cache.shader->image("u_result", result->view());
  cache.result = std::move(result);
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
  const uint32_t learned = cache.chunks.rows > 1 ? cache.chunks.rows : 1;
  return learned >= groupRows(height);
}

void RcdDebayer::bindSource(Image& mosaic, int phaseX, int phaseY) {
  Shader& shader = *cache_->shader;
  shader.image("u_raw", mosaic.view());
  shader.uniform("phaseX", phaseX);
  shader.uniform("phaseY", phaseY);
}

void RcdDebayer::recordPassChunk(VkCommandBuffer commandBuffer, Image& mosaic, uint32_t baseRow,
                                 uint32_t rowCount) {
  Image& result = *cache_->result;
  GpuBatch::watchRecording(&mosaic);
  GpuBatch::watchRecording(&result);
  mosaic.prepare(commandBuffer);
  result.prepare(commandBuffer);
  imageBarrier(commandBuffer, mosaic, result, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  Shader& shader = *cache_->shader;
  shader.bind(commandBuffer);
  const uint32_t groupsX = (static_cast<uint32_t>(mosaic.width()) + kGroupSize - 1) / kGroupSize;
  shader.dispatchBase(commandBuffer, 0, baseRow, 0, groupsX, rowCount, 1);
  imageBarrier(commandBuffer, mosaic, result, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
}

void RcdDebayer::recordPasses(GpuBatch& batch, Image& mosaic, int phaseX, int phaseY) {
  bindSource(mosaic, phaseX, phaseY);
  GpuBatch::Recording recording(&batch);
  recordPassChunk(batch.commandBuffer(), mosaic, 0, groupRows(mosaic.height()));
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
  bindSource(mosaic, phaseX, phaseY);
  ChunkJob job{this, &mosaic};
  context.submitChunks(
      groupRows(mosaic.height()), cache_->chunks,
      [](VkCommandBuffer commandBuffer, uint32_t baseRow, uint32_t rowCount, void* user) {
        ChunkJob& job = *static_cast<ChunkJob*>(user);
        job.debayer->recordPassChunk(commandBuffer, *job.mosaic, baseRow, rowCount);
      },
      &job);
  return cache_->result;
}

}  // namespace kelvo

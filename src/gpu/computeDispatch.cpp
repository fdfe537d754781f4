#include "gpu/computeDispatch.h"

#include "gpu/gpuBatch.h"
#include "gpu/image.h"
#include "gpu/shader.h"

namespace kelvo {

ComputeDispatch::ComputeDispatch(GpuContext& context, Shader& shader) : context_(context), shader_(shader) {}

ComputeDispatch& ComputeDispatch::read(std::string_view name, Image& image) {
  shader_.image(name, image.view());
  reads_.push_back(&image);
  return *this;
}

ComputeDispatch& ComputeDispatch::write(std::string_view name, Image& image, VkAccessFlags access) {
  shader_.image(name, image.view());
  writes_.emplace_back(&image, access);
  return *this;
}

ComputeDispatch& ComputeDispatch::uniform(std::string_view name, int value) {
  shader_.uniform(name, value);
  return *this;
}

ComputeDispatch& ComputeDispatch::uniform(std::string_view name, float value) {
  shader_.uniform(name, value);
  return *this;
}

ComputeDispatch& ComputeDispatch::uniform(std::string_view name, vec2 value) {
  shader_.uniform(name, value);
  return *this;
}

ComputeDispatch& ComputeDispatch::uniform(std::string_view name, vec3 value) {
  shader_.uniform(name, value);
  return *this;
}

ComputeDispatch& ComputeDispatch::uniform(std::string_view name, vec4 value) {
  shader_.uniform(name, value);
  return *this;
}

void ComputeDispatch::submit(uint32_t groupsX, uint32_t groupsY) {
  groupsX_ = groupsX;
  groupsY_ = groupsY;
  context_.submit([this](VkCommandBuffer commandBuffer) { recordAll(commandBuffer); });
}

bool ComputeDispatch::submitChunks(uint32_t groupsX, uint32_t groupsY, GpuChunkState& chunkState,
                                   const std::atomic<bool>* cancel, GpuContext::ProgressFn progress,
                                   void* progressContext, const char* label, GpuBatch* batch,
                                   GpuBatch* nextBatch) {
  groupsX_ = groupsX;
  groupsY_ = groupsY;
  return context_.submitChunks(groupsY, chunkState, recordChunk, this, cancel, progress, progressContext, label,
                               batch, nextBatch);
}

void ComputeDispatch::recordAll(VkCommandBuffer commandBuffer) { record(commandBuffer, 0, groupsY_); }

void ComputeDispatch::recordChunk(VkCommandBuffer commandBuffer, uint32_t firstRow, uint32_t rowCount,
                                  void* self) {
  static_cast<ComputeDispatch*>(self)->record(commandBuffer, firstRow, rowCount);
}

void ComputeDispatch::record(VkCommandBuffer commandBuffer, uint32_t firstRow, uint32_t rowCount) {
  for (Image* image : reads_) GpuBatch::watchRecording(image);
  for (const auto& [image, access] : writes_) {
    GpuBatch::watchRecording(image);
    image->prepare(commandBuffer);
  }
  shader_.bind(commandBuffer);
  shader_.dispatchBase(commandBuffer, 0, firstRow, 0, groupsX_, rowCount, 1);

  for (const auto& [image, access] : writes_) {
    recordImageBarrier(commandBuffer, *image, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, access);
  }
}

}  // namespace kelvo

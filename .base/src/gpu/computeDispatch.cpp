/*
 * Gathers a shader's bindings and the images and buffers it reads or writes, then records
 * barriers, binding and dispatch, either in one submission or in chunks of workgroup rows, or of
 * columns after chunkColumns. Each dispatch gets its own pass id at construction, so its chunks
 * never wait on each other. Binding, group count and chunk axis are read when recording happens,
 * so they must be set before submit, record or submitChunks. Record declares every kept use to the
 * recording batch, flushes one barrier and dispatches a range of groups from a base offset.
 */
#include "gpu/computeDispatch.h"

#include "gpu/batchAccess.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuBuffer.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "gpu/spirvReflect.h"

namespace kelvo {

namespace {

constexpr VkAccessFlags kRead = VK_ACCESS_SHADER_READ_BIT;
constexpr VkAccessFlags kWrite = VK_ACCESS_SHADER_WRITE_BIT;
// `over` divides the image size by this, rounding up.
constexpr uint32_t kGroupSize = 16;

}  // namespace

ComputeDispatch::ComputeDispatch(GpuContext& context, Shader& shader)
    : context_(context), shader_(shader), pass_(BatchAccess::newPass()) {}

ComputeDispatch& ComputeDispatch::bindImage(std::string_view name, Image& image, VkAccessFlags access) {
  shader_.image(name, image.view());
  // The image and its access are kept so each record can declare them to the batch.
  images_.push_back({&image, access});
  return *this;
}

ComputeDispatch& ComputeDispatch::bindBuffer(std::string_view name, const GpuBuffer& buffer, uint64_t offset,
                                             uint64_t size, VkAccessFlags access) {
  shader_.buffer(name, buffer.buffer(), offset, size);
  // A uniform block is read as uniforms.
  const Shader::Binding* binding = shader_.findBinding(name);
  // Overrides the access asked for, whatever it was.
  if (binding->type == kDescriptorUniformBuffer) access = VK_ACCESS_UNIFORM_READ_BIT;
  // The offset and size are not kept; the barrier covers the whole buffer.
  buffers_.push_back({buffer.buffer(), access});
  return *this;
}

ComputeDispatch& ComputeDispatch::read(std::string_view name, Image& image) { return bindImage(name, image, kRead); }

ComputeDispatch& ComputeDispatch::write(std::string_view name, Image& image) {
  return bindImage(name, image, kWrite);
}

ComputeDispatch& ComputeDispatch::readWrite(std::string_view name, Image& image) {
  return bindImage(name, image, kRead | kWrite);
}

ComputeDispatch& ComputeDispatch::read(std::string_view name, const GpuBuffer& buffer, uint64_t offset,
                                       uint64_t size) {
  return bindBuffer(name, buffer, offset, size, kRead);
}

ComputeDispatch& ComputeDispatch::write(std::string_view name, const GpuBuffer& buffer, uint64_t offset,
                                        uint64_t size) {
  return bindBuffer(name, buffer, offset, size, kWrite);
}

ComputeDispatch& ComputeDispatch::readWrite(std::string_view name, const GpuBuffer& buffer, uint64_t offset,
                                            uint64_t size) {
  return bindBuffer(name, buffer, offset, size, kRead | kWrite);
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

ComputeDispatch& ComputeDispatch::over(const Image& image) {
  // Rounds up so partial tiles are covered: a 1000x600 image gives (1000+15)/16 = 63 by
  // (600+15)/16 = 38 groups.
  return groups((static_cast<uint32_t>(image.width()) + kGroupSize - 1) / kGroupSize,
                (static_cast<uint32_t>(image.height()) + kGroupSize - 1) / kGroupSize);
}

ComputeDispatch& ComputeDispatch::groups(uint32_t x, uint32_t y, uint32_t z) {
  groups_[0] = x;
  groups_[1] = y;
  groups_[2] = z;
  return *this;
}

ComputeDispatch& ComputeDispatch::chunkColumns() {
  // Chunks then split the x group range instead of the y range.
  columns_ = true;
  return *this;
}

void ComputeDispatch::submit() {
  context_.submit([this](VkCommandBuffer commandBuffer) { recordAll(commandBuffer); });
}

void ComputeDispatch::submit(uint32_t groupsX, uint32_t groupsY) {
  groups(groupsX, groupsY);
  submit();
}

void ComputeDispatch::record(GpuBatch& batch) {
  GpuBatch::Recording recording(&batch);
  recordAll(batch.commandBuffer());
}

bool ComputeDispatch::submitChunks(GpuChunkState& chunkState, const std::atomic<bool>* cancel,
                                   GpuContext::ProgressFn progress, void* progressContext, const char* label,
                                   GpuBatch* batch, GpuBatch* nextBatch) {
  // The chunk count unit is groups along the chunked axis: x groups with columns, y groups
  // otherwise.
  return context_.submitChunks(columns_ ? groups_[0] : groups_[1], chunkState, recordChunk, this, cancel, progress, progressContext,
                               label, batch, nextBatch);
}

bool ComputeDispatch::submitChunks(uint32_t groupsX, uint32_t groupsY, GpuChunkState& chunkState,
                                   const std::atomic<bool>* cancel, GpuContext::ProgressFn progress,
                                   void* progressContext, const char* label, GpuBatch* batch,
                                   GpuBatch* nextBatch) {
  groups(groupsX, groupsY);
  return submitChunks(chunkState, cancel, progress, progressContext, label, batch, nextBatch);
}

void ComputeDispatch::recordAll(VkCommandBuffer commandBuffer) {
  // The whole chunked axis as one range from 0.
  record(commandBuffer, 0, columns_ ? groups_[0] : groups_[1]);
}

void ComputeDispatch::recordChunk(VkCommandBuffer commandBuffer, uint32_t firstRow, uint32_t rowCount,
                                  void* self) {
  // Static so it can be passed as a plain function pointer; self is the dispatch handed to
  // submitChunks.
  static_cast<ComputeDispatch*>(self)->record(commandBuffer, firstRow, rowCount);
}

void ComputeDispatch::record(VkCommandBuffer commandBuffer, uint32_t firstRow, uint32_t rowCount) {
  // Without a recording batch the shader refuses its bindings; a pass without any
  // has nothing to keep alive or to wait for.
  if (GpuBatch* batch = GpuBatch::recording()) {
    BatchAccess& access = batch->access();
    for (const ImageUse& use : images_) {
      batch->watch(use.image);
      // All uses carry pass_, so chunks of this dispatch recorded in one batch do not wait on each
      // other; shaders access images in the general layout.
      access.use(*use.image, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, use.access, VK_IMAGE_LAYOUT_GENERAL, pass_);
    }
    for (const BufferUse& use : buffers_) {
      access.use(use.buffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, use.access, pass_);
    }
    // One barrier command for all bindings, before bind and dispatch.
    access.flush(commandBuffer);
  }
  shader_.bind(commandBuffer);
  if (columns_) {
    // In column mode the chunk range is an x group offset and count, with all y and z groups;
    // otherwise it is a y range with all x groups.
    shader_.dispatchBase(commandBuffer, firstRow, 0, 0, rowCount, groups_[1], groups_[2]);
  } else {
    shader_.dispatchBase(commandBuffer, 0, firstRow, 0, groups_[0], rowCount, groups_[2]);
  }
}

}  // namespace kelvo

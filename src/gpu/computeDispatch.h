#pragma once
// ComputeDispatch: one compute pass of a Shader over images, built on the caller's
// stack: name the images the shader reads and writes, set its uniforms, then submit
// the grid of 16 x 16 work groups at once (one-shot batch, waited for) or in chunks
// of work-group rows through GpuContext::submitChunks.
//
// Borrows the context, the shader and the images; they outlive the pass. Its lists
// only grow. One thread: the one that records (and so submits) the pass.
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "common/vecmath.h"
#include "gpu/gpuContext.h"

namespace kelvo {

class Image;
class Shader;

class ComputeDispatch {
public:
  ComputeDispatch(GpuContext& context, Shader& shader);
  ComputeDispatch(const ComputeDispatch&) = delete;
  ComputeDispatch& operator=(const ComputeDispatch&) = delete;

  // Binds the image's view to the shader's image binding `name`; throws the shader's
  // binding failures.
  ComputeDispatch& read(std::string_view name, Image& image);
  // As read; `access` is how later work uses the image (shader read for a next pass).
  ComputeDispatch& write(std::string_view name, Image& image, VkAccessFlags access = VK_ACCESS_SHADER_READ_BIT);

  ComputeDispatch& uniform(std::string_view name, int value);
  ComputeDispatch& uniform(std::string_view name, float value);
  ComputeDispatch& uniform(std::string_view name, vec2 value);
  ComputeDispatch& uniform(std::string_view name, vec3 value);
  ComputeDispatch& uniform(std::string_view name, vec4 value);

  // Records the whole grid into a one-shot batch and returns when the GPU is done.
  void submit(uint32_t groupsX, uint32_t groupsY);
  // The rows of work groups in chunks sized by `chunkState`; false when cancelled.
  // `batch` (open) takes the first chunk, `nextBatch` receives the last one submitted
  // but not waited for (see GpuContext::submitChunks).
  bool submitChunks(uint32_t groupsX, uint32_t groupsY, GpuChunkState& chunkState,
                    const std::atomic<bool>* cancel = nullptr, GpuContext::ProgressFn progress = nullptr,
                    void* progressContext = nullptr, const char* label = nullptr, GpuBatch* batch = nullptr,
                    GpuBatch* nextBatch = nullptr);

  // Records rows [firstRow, firstRow + rowCount) of work groups into the calling
  // thread's recording batch's command buffer.
  void record(VkCommandBuffer commandBuffer, uint32_t firstRow, uint32_t rowCount);
  void recordAll(VkCommandBuffer commandBuffer);
  static void recordChunk(VkCommandBuffer commandBuffer, uint32_t firstRow, uint32_t rowCount, void* self);

  uint32_t groupsX() const { return groupsX_; }
  uint32_t groupsY() const { return groupsY_; }

private:
  GpuContext& context_;
  Shader& shader_;
  std::vector<Image*> reads_;
  std::vector<std::pair<Image*, VkAccessFlags>> writes_;
  uint32_t groupsX_ = 1;
  uint32_t groupsY_ = 1;
};

}  // namespace kelvo

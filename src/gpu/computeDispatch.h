#pragma once
// ComputeDispatch: one compute pass of a Shader, the one way a pass is run. It reads
// like the pass: inputs by name, outputs by name, uniforms by name, run over the
// image:
//
//   ComputeDispatch(context, *shader)
//       .read("u_image", input).write("u_out", output).uniform("gain", 2.0f)
//       .over(output).submit();
//
// Images and storage or uniform buffers are bound by the names the shader declares,
// each declared as read, written or both; the batch's BatchAccess derives the
// barriers from those declarations, so no caller records one. The grid is 16 x 16
// work groups over an image, (width + 15) / 16 by (height + 15) / 16, explicit group
// counts, or counts an earlier pass wrote into a buffer. A pass is recorded into the calling thread's recording batch or a
// given open batch, submitted at once (one-shot batch, waited for), or submitted in
// chunks of work-group rows (or, in column mode, of columns) through
// GpuContext::submitChunks.
//
// Borrows the context, the shader, the images and the buffers; they outlive every
// batch the pass is recorded into. The shader's bindings and uniforms are the pass's
// state, so one pass of a shader is filled and recorded at a time. One thread: the
// one that records (and so submits) the pass.
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/vecmath.h"
#include "gpu/gpuContext.h"
#include "gpu/storageBands.h"

namespace kelvo {

class GpuBuffer;
class Image;
class Shader;

class ComputeDispatch {
public:
  ComputeDispatch(GpuContext& context, Shader& shader);
  ComputeDispatch(ComputeDispatch&&) = default;
  ComputeDispatch(const ComputeDispatch&) = delete;
  ComputeDispatch& operator=(const ComputeDispatch&) = delete;

  // Binds the image's view to the shader's image binding `name`; throws the shader's
  // binding failures ("shader %s: no image %s", "shader %s: %s is not an image").
  ComputeDispatch& read(std::string_view name, Image& image);
  ComputeDispatch& write(std::string_view name, Image& image);
  ComputeDispatch& readWrite(std::string_view name, Image& image);
  // Binds bytes [offset, offset + size) of a buffer (size 0: all of it) to the shader's
  // storage or uniform buffer binding `name` ("shader %s: no buffer %s", "shader %s: %s
  // is not a buffer"). Binding a name again replaces its range. A storage range longer
  // than the device's storage-buffer range throws "shader %s: %s binds %llu bytes, past
  // the storage-buffer range of %u".
  ComputeDispatch& read(std::string_view name, const GpuBuffer& buffer, uint64_t offset = 0, uint64_t size = 0);
  ComputeDispatch& write(std::string_view name, const GpuBuffer& buffer, uint64_t offset = 0, uint64_t size = 0);
  ComputeDispatch& readWrite(std::string_view name, const GpuBuffer& buffer, uint64_t offset = 0,
                             uint64_t size = 0);
  // Binds a buffer of rows to the storage buffer `name` band by band (StorageBands):
  // each chunk of work-group rows is recorded as one dispatch per band it meets, the
  // band's bytes bound for it. Row chunks only; one banded buffer per pass.
  ComputeDispatch& readBands(std::string_view name, const GpuBuffer& buffer, StorageBands bands);
  ComputeDispatch& writeBands(std::string_view name, const GpuBuffer& buffer, StorageBands bands);

  ComputeDispatch& uniform(std::string_view name, int value);
  ComputeDispatch& uniform(std::string_view name, float value);
  ComputeDispatch& uniform(std::string_view name, vec2 value);
  ComputeDispatch& uniform(std::string_view name, vec3 value);
  ComputeDispatch& uniform(std::string_view name, vec4 value);

  // The grid: 16 x 16 groups over the image, or these group counts.
  ComputeDispatch& over(const Image& image);
  ComputeDispatch& groups(uint32_t x, uint32_t y = 1, uint32_t z = 1);
  // The group counts the buffer holds at `offset` (three uint32: x, y, z) when the pass
  // runs, written by earlier commands of the batch; the buffer was made for indirect
  // use. Such a pass is recorded whole, never in chunks.
  ComputeDispatch& groupsFrom(const GpuBuffer& buffer, uint64_t offset = 0);
  // Column mode: chunks are ranges of work-group columns, each covering every row.
  ComputeDispatch& chunkColumns();

  // Records the whole grid into a one-shot batch and returns when the GPU is done.
  void submit();
  void submit(uint32_t groupsX, uint32_t groupsY);
  // Records the whole grid into an open batch; the caller submits it.
  void record(GpuBatch& batch);
  // The rows (columns) of work groups in chunks sized by `chunkState`; false when cancelled.
  // `batch` (open) takes the first chunk, `nextBatch` receives the last one submitted
  // but not waited for (see GpuContext::submitChunks).
  bool submitChunks(GpuChunkState& chunkState, const std::atomic<bool>* cancel = nullptr,
                    GpuContext::ProgressFn progress = nullptr, void* progressContext = nullptr,
                    const char* label = nullptr, GpuBatch* batch = nullptr, GpuBatch* nextBatch = nullptr);
  bool submitChunks(uint32_t groupsX, uint32_t groupsY, GpuChunkState& chunkState,
                    const std::atomic<bool>* cancel = nullptr, GpuContext::ProgressFn progress = nullptr,
                    void* progressContext = nullptr, const char* label = nullptr, GpuBatch* batch = nullptr,
                    GpuBatch* nextBatch = nullptr);

  // Records rows [firstRow, firstRow + rowCount) of work groups (columns in column
  // mode) into the calling thread's recording batch, whose command buffer
  // commandBuffer is.
  void record(VkCommandBuffer commandBuffer, uint32_t firstRow, uint32_t rowCount);
  void recordAll(VkCommandBuffer commandBuffer);
  static void recordChunk(VkCommandBuffer commandBuffer, uint32_t firstRow, uint32_t rowCount, void* self);

  uint32_t groupsX() const { return groups_[0]; }
  uint32_t groupsY() const { return groups_[1]; }

private:
  struct ImageUse {
    Image* image;
    VkAccessFlags access;
  };
  struct BufferUse {
    VkBuffer buffer;
    VkAccessFlags access;
  };
  struct BandedBuffer {
    std::string name;
    const GpuBuffer* buffer = nullptr;
    StorageBands bands;
  };

  ComputeDispatch& bindImage(std::string_view name, Image& image, VkAccessFlags access);
  ComputeDispatch& bindBuffer(std::string_view name, const GpuBuffer& buffer, uint64_t offset, uint64_t size,
                              VkAccessFlags access);
  ComputeDispatch& bindBands(std::string_view name, const GpuBuffer& buffer, StorageBands bands,
                             VkAccessFlags access);
  // Dispatches work-group rows [firstRow, firstRow + rowCount) (columns in column mode).
  void dispatchRows(VkCommandBuffer commandBuffer, uint32_t firstRow, uint32_t rowCount);

  GpuContext& context_;
  Shader& shader_;
  std::vector<ImageUse> images_;
  std::vector<BufferUse> buffers_;
  BandedBuffer banded_;
  uint32_t groups_[3] = {1, 1, 1};
  VkBuffer countsBuffer_ = VK_NULL_HANDLE;  // the group counts of an indirect pass
  uint64_t countsOffset_ = 0;
  uint64_t pass_;
  bool columns_ = false;
};

}  // namespace kelvo

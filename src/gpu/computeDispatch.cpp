/*
 * Builds one compute pass of a shader from chained calls and records it. Bind calls hand names and
 * ranges to the Shader, and they also log each image and buffer with its access in images_ and
 * buffers_. Grid calls fill groups_ or point at an indirect counts buffer. At record time those
 * logs become BatchAccess uses tagged with pass_, the barriers are flushed, and the grid is
 * dispatched whole, in row or column ranges, or band by band. submit and submitChunks hand
 * recordAll or the static recordChunk to the GpuContext, which supplies the command buffer.
 */
#include "gpu/computeDispatch.h"

#include <algorithm>

#include "common/error.h"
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
// Work-group edge in invocations along x and y; over() divides the image size by it, rounding up.
constexpr uint32_t kGroupSize = 16;

}  // namespace

// pass_ is drawn once per dispatch object, so every use declared at record time carries the same
// pass id, for each chunk and each band alike.
ComputeDispatch::ComputeDispatch(GpuContext& context, Shader& shader)
    : context_(context), shader_(shader), pass_(BatchAccess::newPass()) {}

// The view goes to the shader at once; the image and its access are also kept so record() can
// watch the image and declare it to the batch.
ComputeDispatch& ComputeDispatch::bindImage(std::string_view name, Image& image, VkAccessFlags access) {
  shader_.image(name, image.view());
  images_.push_back({&image, access});
  return *this;
}

ComputeDispatch& ComputeDispatch::bindBuffer(std::string_view name, const GpuBuffer& buffer, uint64_t offset,
                                             uint64_t size, VkAccessFlags access) {
  shader_.buffer(name, buffer.buffer(), offset, size);
  // A uniform block is read as uniforms.
  const Shader::Binding* binding = shader_.findBinding(name);
  if (binding->type == kDescriptorUniformBuffer) access = VK_ACCESS_UNIFORM_READ_BIT;
  // Beyond the range a storage binding reads or writes nothing defined.
  const uint64_t range = size ? size : buffer.size() - std::min(offset, buffer.size());
  // When size is 0 the range runs from offset to the buffer's end; the min keeps an offset past
  // the end from wrapping, so offset 100 on a 64-byte buffer gives a range of 0. Only storage
  // bindings are held to the device limit.
  const uint32_t limit = context_.limits().maxStorageBufferRange;
  if (binding->type == kDescriptorStorageBuffer && range > limit) {
    throw error_t("shader %s: %s binds %llu bytes, past the storage-buffer range of %u", shader_.name().c_str(),
                  binding->name.c_str(), static_cast<unsigned long long>(range), limit);
  }
  // Only the handle and the access are logged, not the range; binding a name again appends another
  // entry here.
  buffers_.push_back({buffer.buffer(), access});
  return *this;
}

ComputeDispatch& ComputeDispatch::bindBands(std::string_view name, const GpuBuffer& buffer, StorageBands bands,
                                            VkAccessFlags access) {
  // A band of zero groups would divide by zero in record()'s band loop, so it is refused before
  // anything is bound.
  if (bands.groups == 0) {
    throw error_t("shader %s: %s has empty bands", shader_.name().c_str(), std::string(name).c_str());
  }
  // The first band is bound (and checked) as any range; the others are no longer.
  bindBuffer(name, buffer, 0, std::min(bands.bytes, buffer.size()), access);
  // A later banded bind replaces this one; the name and band size are kept so record() can rebind
  // the buffer band by band.
  banded_ = {std::string(name), &buffer, bands};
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

ComputeDispatch& ComputeDispatch::readBands(std::string_view name, const GpuBuffer& buffer, StorageBands bands) {
  return bindBands(name, buffer, bands, kRead);
}

ComputeDispatch& ComputeDispatch::writeBands(std::string_view name, const GpuBuffer& buffer, StorageBands bands) {
  return bindBands(name, buffer, bands, kWrite);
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

// Rounds up so partial edge tiles still get a group: width 1000 gives (1000 + 15) / 16 = 63
// groups, and height 16 gives exactly 1. z falls back to 1.
ComputeDispatch& ComputeDispatch::over(const Image& image) {
  return groups((static_cast<uint32_t>(image.width()) + kGroupSize - 1) / kGroupSize,
                (static_cast<uint32_t>(image.height()) + kGroupSize - 1) / kGroupSize);
}

ComputeDispatch& ComputeDispatch::groups(uint32_t x, uint32_t y, uint32_t z) {
  groups_[0] = x;
  groups_[1] = y;
  groups_[2] = z;
  return *this;
}

// Only the handle and offset are kept; the GPU reads the counts when the dispatch runs, so groups_
// plays no part in such a pass.
ComputeDispatch& ComputeDispatch::groupsFrom(const GpuBuffer& buffer, uint64_t offset) {
  countsBuffer_ = buffer.buffer();
  countsOffset_ = offset;
  return *this;
}

ComputeDispatch& ComputeDispatch::chunkColumns() {
  columns_ = true;
  return *this;
}

void ComputeDispatch::submit() {
  // The lambda captures this, and recordAll covers every row, or every column in column mode.
  context_.submit([this](VkCommandBuffer commandBuffer) { recordAll(commandBuffer); });
}

void ComputeDispatch::submit(uint32_t groupsX, uint32_t groupsY) {
  groups(groupsX, groupsY);
  submit();
}

void ComputeDispatch::record(GpuBatch& batch) {
  // The guard makes batch the thread's recording batch for this scope, which record() looks up to
  // reach BatchAccess.
  GpuBatch::Recording recording(&batch);
  recordAll(batch.commandBuffer());
}

bool ComputeDispatch::submitChunks(GpuChunkState& chunkState, const std::atomic<bool>* cancel,
                                   GpuContext::ProgressFn progress, void* progressContext, const char* label,
                                   GpuBatch* batch, GpuBatch* nextBatch) {
  // Indirect counts exist only on the GPU, so there is no row count to split when the chunks are
  // planned.
  if (countsBuffer_) throw error_t("shader %s: an indirect pass is not chunked", shader_.name().c_str());
  // The chunked axis is the one dispatchRows treats as rows: x in column mode, y otherwise.
  // recordChunk receives this as its context for each chunk.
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
  record(commandBuffer, 0, columns_ ? groups_[0] : groups_[1]);
}

void ComputeDispatch::recordChunk(VkCommandBuffer commandBuffer, uint32_t firstRow, uint32_t rowCount,
                                  void* self) {
  // Static trampoline: GpuContext::submitChunks hands this dispatch back as self.
  static_cast<ComputeDispatch*>(self)->record(commandBuffer, firstRow, rowCount);
}

void ComputeDispatch::record(VkCommandBuffer commandBuffer, uint32_t firstRow, uint32_t rowCount) {
  // Without a recording batch the shader refuses its bindings; a pass without any
  // has nothing to keep alive or to wait for.
  if (GpuBatch* batch = GpuBatch::recording()) {
    BatchAccess& access = batch->access();
    for (const ImageUse& use : images_) {
      batch->watch(use.image);
      access.use(*use.image, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, use.access, VK_IMAGE_LAYOUT_GENERAL, pass_);
    }
    for (const BufferUse& use : buffers_) {
      access.use(use.buffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, use.access, pass_);
    }
    if (countsBuffer_) {
      // Indirect counts are consumed at the draw-indirect stage, not the compute stage, so they
      // are declared there.
      access.use(countsBuffer_, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT, VK_ACCESS_INDIRECT_COMMAND_READ_BIT, pass_);
    }
    // Every use is declared again on each chunk call under the same pass_, and flush writes the
    // barriers into commandBuffer before any dispatch below.
    access.flush(commandBuffer);
  }
  // An indirect pass ignores firstRow, rowCount and any banded buffer, and dispatches whatever
  // grid the counts give.
  if (countsBuffer_) {
    shader_.bind(commandBuffer);
    shader_.dispatchIndirect(commandBuffer, countsBuffer_, countsOffset_);
    return;
  }
  if (!banded_.buffer) {
    dispatchRows(commandBuffer, firstRow, rowCount);
    return;
  }
  // Bands follow rows of y groups, so column chunks cannot be split into bands.
  if (columns_) throw error_t("shader %s: banded buffers need row chunks", shader_.name().c_str());
  const uint64_t bufferBytes = banded_.buffer->size();
  const uint32_t end = firstRow + rowCount;
  // Splits [firstRow, end) at band edges. With 4 groups per band, firstRow 6 and rowCount 7 give
  // dispatches of rows 6 to 7 (band 1), 8 to 11 (band 2) and 12 (band 3), each with its own band's
  // bytes bound.
  for (uint32_t row = firstRow; row < end;) {
    const uint32_t band = row / banded_.bands.groups;
    const uint32_t bandEnd = std::min(end, (band + 1) * banded_.bands.groups);
    // The band offset is formed in 64 bits; a band that starts at or past the buffer's end has no
    // bytes to bind, so it throws.
    const uint64_t offset = uint64_t(band) * banded_.bands.bytes;
    if (offset >= bufferBytes) {
      throw error_t("shader %s: %s ends before band %u", shader_.name().c_str(), banded_.name.c_str(), band);
    }
    // The last band may be short, so only the bytes up to the buffer's end are bound. dispatchRows
    // binds the shader after this range is set.
    shader_.buffer(banded_.name, banded_.buffer->buffer(), offset,
                   std::min(banded_.bands.bytes, bufferBytes - offset));
    dispatchRows(commandBuffer, row, bandEnd - row);
    row = bandEnd;
  }
}

void ComputeDispatch::dispatchRows(VkCommandBuffer commandBuffer, uint32_t firstRow, uint32_t rowCount) {
  shader_.bind(commandBuffer);
  // Column mode offsets the base x group and spans all groups_[1] rows. Row mode offsets the base
  // y group and spans all groups_[0] columns. z always covers groups_[2] from 0.
  if (columns_) {
    shader_.dispatchBase(commandBuffer, firstRow, 0, 0, rowCount, groups_[1], groups_[2]);
  } else {
    shader_.dispatchBase(commandBuffer, 0, firstRow, 0, groups_[0], rowCount, groups_[2]);
  }
}

}  // namespace kelvo

#pragma once
// Small Vulkan pieces GPU tests share: a descriptor set layout to allocate sets of,
// a host-visible buffer that transfer commands can fill and the host can read, an
// image's pixels read back, a pool that believes memory is short and a lowered
// storage-buffer range.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"

namespace kelvo {

class Image;
class ImagePool;

namespace test {

// A set layout with one storage image at binding 0; destroyed with the object.
class StorageImageLayout {
public:
  explicit StorageImageLayout(GpuContext& context);
  ~StorageImageLayout();
  StorageImageLayout(const StorageImageLayout&) = delete;
  StorageImageLayout& operator=(const StorageImageLayout&) = delete;
  VkDescriptorSetLayout get() const { return layout_; }

private:
  VkDevice device_;
  VkDescriptorSetLayout layout_ = VK_NULL_HANDLE;
};

// A host-visible, host-coherent buffer of `words` 32-bit words, usable as a transfer
// source and destination.
GpuBuffer hostBuffer(GpuContext& context, uint32_t words);

// Records into an open batch a fill of words [first, first + count) with `value`,
// visible to the host once the batch has completed.
void recordFill(GpuBatch& batch, const GpuBuffer& buffer, uint32_t first, uint32_t count, uint32_t value);

std::vector<uint32_t> readWords(const GpuBuffer& buffer, uint32_t words);

// The image's pixels, rows top to bottom: width x height floats for R32F, four per
// pixel (RGBA) for any other format.
std::vector<float> readBack(Image& image);

// While alive, the pool believes the device is out of memory, so its next acquisition
// spills every pin held alone and frees every free image.
class MemoryPressure {
public:
  explicit MemoryPressure(ImagePool& pool);
  ~MemoryPressure();
  MemoryPressure(const MemoryPressure&) = delete;
  MemoryPressure& operator=(const MemoryPressure&) = delete;

private:
  ImagePool& pool_;
};

// While alive, the context keeps to a storage-buffer range of `bytes` (as a device of
// that range would), so a small frame crosses it; the device's range comes back after.
class LoweredStorageRange {
public:
  LoweredStorageRange(GpuContext& context, uint32_t bytes);
  ~LoweredStorageRange();
  LoweredStorageRange(const LoweredStorageRange&) = delete;
  LoweredStorageRange& operator=(const LoweredStorageRange&) = delete;

private:
  GpuContext& context_;
};

}  // namespace test
}  // namespace kelvo

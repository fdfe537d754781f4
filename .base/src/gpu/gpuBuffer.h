#pragma once
// GpuBuffer: a Vulkan buffer with its own dedicated memory, mapped for its whole life
// when host-visible memory was asked for. Move-only; the destructor releases it. One
// owner at a time; it must outlive every submitted batch that uses it.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "gpu/vkOwner.h"

namespace kelvo {

class GpuContext;

class GpuBuffer {
public:
  GpuBuffer() = default;
  ~GpuBuffer() { release(); }
  GpuBuffer(GpuBuffer&& other) noexcept;
  GpuBuffer& operator=(GpuBuffer&& other) noexcept;
  GpuBuffer(const GpuBuffer&) = delete;
  GpuBuffer& operator=(const GpuBuffer&) = delete;

  // Unmaps, destroys and frees; the object is empty afterwards. Safe when empty.
  void release();

  VkBuffer buffer() const { return buffer_.get(); }
  VkDeviceMemory memory() const { return memory_.get(); }
  // The whole buffer's bytes, when host-visible memory was asked for; else null.
  void* mapped() const { return mapped_; }
  uint64_t size() const { return size_; }
  bool empty() const { return device_ == VK_NULL_HANDLE; }

private:
  friend GpuBuffer createGpuBuffer(GpuContext&, uint64_t, VkBufferUsageFlags, VkMemoryPropertyFlags);

  VkDevice device_ = VK_NULL_HANDLE;
  OwnedMemory memory_;
  OwnedBuffer buffer_;
  void* mapped_ = nullptr;
  uint64_t size_ = 0;
};

// A buffer of `size` bytes with the given usage in memory whose type has every flag of
// `memoryFlags`: host-visible buffers go to a host heap when the device has one, any
// other request to the largest heap that fits. Throws "no matching memory type" or the
// Vulkan failure; nothing stays allocated on failure.
GpuBuffer createGpuBuffer(GpuContext& context, uint64_t size, VkBufferUsageFlags usage,
                          VkMemoryPropertyFlags memoryFlags);

// Makes `buffer` a host-visible, host-coherent buffer when it is empty or smaller than
// `size` bytes (its contents are then lost). The caller keeps a replaced buffer alive
// itself when a recorded batch may still use it.
void ensureHostBuffer(GpuContext& context, GpuBuffer& buffer, uint64_t size,
                      VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);

// True where device memory is host memory (a CPU driver or an integrated GPU): there
// the host reads and writes GPU results in place, where a discrete GPU copies them.
bool deviceMemoryIsHostMemory(const GpuContext& context);

// The memory type createGpuBuffer picks among `allowedTypes` (a requirements bit mask),
// or -1 when none has every flag.
int chooseBufferMemoryType(const VkPhysicalDeviceMemoryProperties& memory, uint32_t allowedTypes,
                           VkMemoryPropertyFlags memoryFlags);

}  // namespace kelvo

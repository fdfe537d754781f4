/*
 * Owns a Vulkan buffer, its memory and, when host visible, a persistent mapping; a move hands all
 * of them over and leaves the source empty. createGpuBuffer creates the buffer, picks a memory
 * type with chooseBufferMemoryType, allocates, binds and maps it; ensureHostBuffer keeps a buffer
 * that is big enough or replaces it by a host-visible, coherent one. deviceMemoryIsHostMemory is
 * true for CPU and integrated devices.
 */
#include "gpu/gpuBuffer.h"

#include <utility>

#include "common/error.h"
#include "common/largeBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/vkResult.h"

namespace kelvo {

GpuBuffer::GpuBuffer(GpuBuffer&& other) noexcept
    : device_(std::exchange(other.device_, VK_NULL_HANDLE)),
      memory_(std::move(other.memory_)),
      buffer_(std::move(other.buffer_)),
      mapped_(std::exchange(other.mapped_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

GpuBuffer& GpuBuffer::operator=(GpuBuffer&& other) noexcept {
  // Without this, release would free what is about to be taken.
  if (this == &other) return *this;
  release();
  device_ = std::exchange(other.device_, VK_NULL_HANDLE);
  memory_ = std::move(other.memory_);
  buffer_ = std::move(other.buffer_);
  mapped_ = std::exchange(other.mapped_, nullptr);
  size_ = std::exchange(other.size_, 0);
  return *this;
}

void GpuBuffer::release() {
  // Unmapped while the memory still exists; the buffer is reset before the memory bound to it.
  if (mapped_) vkUnmapMemory(device_, memory_.get());
  buffer_.reset();
  memory_.reset();
  device_ = VK_NULL_HANDLE;
  mapped_ = nullptr;
  size_ = 0;
}

// Returns the index of an allowed type with every requested flag, -1 if none. Unless device-local
// memory is asked for, a type on a non-device-local heap is preferred, the largest such heap
// winning; otherwise the first match. Example: host-visible asked, type 0 on an 8 GiB device-local
// heap and type 1 on a 16 GiB system heap: fallback 0, result 1.
int chooseBufferMemoryType(const VkPhysicalDeviceMemoryProperties& memory, uint32_t allowedTypes,
                           VkMemoryPropertyFlags memoryFlags) {
  int fallback = -1;
  int preferred = -1;
  const bool wantDeviceLocal = (memoryFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0;
  for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
    if (!(allowedTypes & (1u << i))) continue;
    const VkMemoryType& type = memory.memoryTypes[i];
    if ((type.propertyFlags & memoryFlags) != memoryFlags) continue;
    if (fallback < 0) fallback = static_cast<int>(i);
    const VkMemoryHeap& heap = memory.memoryHeaps[type.heapIndex];
    if (!wantDeviceLocal && (heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)) continue;
    if (preferred < 0 ||
        heap.size > memory.memoryHeaps[memory.memoryTypes[preferred].heapIndex].size) {
      preferred = static_cast<int>(i);
    }
  }
  return preferred >= 0 ? preferred : fallback;
}

bool deviceMemoryIsHostMemory(const GpuContext& context) {
  VkPhysicalDeviceProperties device;
  vkGetPhysicalDeviceProperties(context.physicalDevice(), &device);
  return device.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU ||
         device.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
}

GpuBuffer createGpuBuffer(GpuContext& context, uint64_t size, VkBufferUsageFlags usage,
                          VkMemoryPropertyFlags memoryFlags) {
  VkDevice device = context.device();
  if (!device) throw error_t("queue is not ready");
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // The result owns each object as soon as it exists, so every failure releases it.
  VkBuffer buffer = VK_NULL_HANDLE;
  vkCheck(vkCreateBuffer(device, &info, nullptr, &buffer), "vkCreateBuffer");
  GpuBuffer result;
  result.device_ = device;
  result.buffer_ = OwnedBuffer(device, buffer);
  result.size_ = size;

  VkMemoryRequirements requirements;
  vkGetBufferMemoryRequirements(device, buffer, &requirements);
  VkPhysicalDeviceMemoryProperties memory;
  vkGetPhysicalDeviceMemoryProperties(context.physicalDevice(), &memory);
  const int type = chooseBufferMemoryType(memory, requirements.memoryTypeBits, memoryFlags);
  if (type < 0) throw error_t("no matching memory type");

  VkMemoryAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  // The driver's size, which may be larger than the size asked for.
  allocate.allocationSize = requirements.size;
  allocate.memoryTypeIndex = static_cast<uint32_t>(type);
  VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
  vkCheck(vkAllocateMemory(device, &allocate, nullptr, &deviceMemory), "vkAllocateMemory");
  result.memory_ = OwnedMemory(device, deviceMemory);
  vkCheck(vkBindBufferMemory(device, buffer, deviceMemory, 0), "vkBindBufferMemory");
  if (memoryFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
    void* mapped = nullptr;
    // Only the asked size is mapped.
    vkCheck(vkMapMemory(device, deviceMemory, 0, size, 0, &mapped), "vkMapMemory");
    adviseHugePages(mapped, size);
    result.mapped_ = mapped;
  }
  return result;
}

void ensureHostBuffer(GpuContext& context, GpuBuffer& buffer, uint64_t size, VkBufferUsageFlags usage) {
  // Buffers only grow: a large enough one is kept as it is, a smaller or empty one replaced, and
  // its contents are not carried over.
  if (!buffer.empty() && buffer.size() >= size) return;
  // Released before creating the new one, so old and new memory are never held at once.
  buffer.release();
  buffer = createGpuBuffer(context, size, usage,
                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
}

}  // namespace kelvo

#pragma once
// The mapped storage buffers the analyzers share with their shaders: host-visible,
// host-coherent, kept and grown on demand. The caller's thread; a buffer is replaced
// only when no submitted batch still uses it.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "gpu/gpuBuffer.h"

namespace kelvo {

class GpuContext;

// Makes `buffer` when it is empty or smaller than `size` bytes (its contents are then lost).
void ensureHostBuffer(GpuContext& context, GpuBuffer& buffer, uint64_t size,
                      VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);

}  // namespace kelvo

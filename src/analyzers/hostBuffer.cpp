/*
 * Grows a shared host-visible, host-coherent buffer on demand, leaving one already large enough
 * untouched.
 */
#include "analyzers/hostBuffer.h"

namespace kelvo {

void ensureHostBuffer(GpuContext& context, GpuBuffer& buffer, uint64_t size, VkBufferUsageFlags usage) {
  if (!buffer.empty() && buffer.size() >= size) return;
  // Released before reassignment; its contents are not carried over.
  buffer.release();
  buffer = createGpuBuffer(context, size, usage,
                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
}

}  // namespace kelvo

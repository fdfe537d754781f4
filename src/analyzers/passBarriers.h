#pragma once
// The barrier the analyzers record before a pass reads an image (plain image and buffer
// barriers: recordImageBarrier in gpu/image.h, recordBufferBarrier in gpu/gpuBuffer.h).
// Stateless; the recording thread.
#include <vulkan/vulkan.h>

namespace kelvo {

class Image;

// Before a pass uses an image that an earlier pass or transfer may have written:
// holds it in the recording batch, gives it the general layout and makes those
// writes visible to compute shader `access`.
void recordComputeInput(VkCommandBuffer commandBuffer, Image& image, VkAccessFlags access);

}  // namespace kelvo

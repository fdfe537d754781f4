#pragma once
// The barriers the analyzers record around their passes (plain image barriers:
// recordImageBarrier in gpu/image.h). Buffers are barriered whole. Stateless; the
// recording thread.
#include <vulkan/vulkan.h>

namespace kelvo {

class Image;

void recordBufferBarrier(VkCommandBuffer commandBuffer, VkBuffer buffer,
                         VkPipelineStageFlags srcStage, VkAccessFlags srcAccess,
                         VkPipelineStageFlags dstStage, VkAccessFlags dstAccess);

// Before a pass uses an image that an earlier pass or transfer may have written:
// holds it in the recording batch, gives it the general layout and makes those
// writes visible to compute shader `access`.
void recordComputeInput(VkCommandBuffer commandBuffer, Image& image, VkAccessFlags access);

}  // namespace kelvo

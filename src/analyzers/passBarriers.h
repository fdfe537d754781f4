#pragma once
// The buffer barriers the analyzers record around their passes (image barriers:
// recordImageBarrier in gpu/image.h). Buffers are barriered whole. Stateless; the
// recording thread.
#include <vulkan/vulkan.h>

namespace kelvo {

void recordBufferBarrier(VkCommandBuffer commandBuffer, VkBuffer buffer,
                         VkPipelineStageFlags srcStage, VkAccessFlags srcAccess,
                         VkPipelineStageFlags dstStage, VkAccessFlags dstAccess);

}  // namespace kelvo

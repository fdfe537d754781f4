#pragma once
// The barriers the analyzers record around their passes. Images stay in the general
// layout throughout; buffers are barriered whole. Stateless; the recording thread.
#include <vulkan/vulkan.h>

namespace kelvo {

class Image;

void recordImageBarrier(VkCommandBuffer commandBuffer, const Image& image,
                        VkPipelineStageFlags srcStage, VkAccessFlags srcAccess,
                        VkPipelineStageFlags dstStage, VkAccessFlags dstAccess);

void recordBufferBarrier(VkCommandBuffer commandBuffer, VkBuffer buffer,
                         VkPipelineStageFlags srcStage, VkAccessFlags srcAccess,
                         VkPipelineStageFlags dstStage, VkAccessFlags dstAccess);

}  // namespace kelvo

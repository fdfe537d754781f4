#include "stacking/clearImages.h"

#include <vulkan/vulkan.h>

#include "gpu/batchAccess.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"

namespace kelvo {

// Clears each listed image (first mip level and layer) to zero in one submission: each image is
// watched by the recording batch and moved to transfer-write in the general layout, and the
// barriers are flushed before any clear is recorded.
void clearImages(GpuContext& context, const std::vector<Image*>& images) {
  // An empty list submits nothing.
  if (images.empty()) return;
  context.submit([&](VkCommandBuffer commandBuffer) {
    GpuBatch* batch = GpuBatch::recording();
    BatchAccess& access = batch->access();
    for (Image* image : images) {
      batch->watch(image);
      access.use(*image, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_GENERAL);
    }
    access.flush(commandBuffer);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    for (Image* image : images) {
      vkCmdClearColorImage(commandBuffer, image->image(), VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
    }
  });
}

}  // namespace kelvo

/*
 * Orders a compute pass's reads of an image after earlier shader or transfer writes to it.
 */
#include "analyzers/passBarriers.h"

#include "gpu/gpuBatch.h"
#include "gpu/image.h"

namespace kelvo {

void recordComputeInput(VkCommandBuffer commandBuffer, Image& image, VkAccessFlags access) {
  GpuBatch::watchRecording(&image);
  image.prepare(commandBuffer);
  // All stages are the source, since any earlier pass or copy may have written the image.
  recordImageBarrier(commandBuffer, image, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                     VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                     access);
}

}  // namespace kelvo

// GpuBatch: transfers recorded with the barriers their uses need.
#include "gpu/batchAccess.h"
#include "gpu/gpuBatch.h"
#include "gpu/image.h"

namespace kelvo {

namespace {

// Every transfer below uses this stage for both its source and its target.
constexpr VkPipelineStageFlags kTransfer = VK_PIPELINE_STAGE_TRANSFER_BIT;

// Color aspect, mip level 0, layer 0, at full image size; buffer offset, row length and image
// height are 0, so Vulkan reads the buffer as rows packed tightly to the image width.
VkBufferImageCopy wholeImage(const Image& image) {
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {static_cast<uint32_t>(image.width()), static_cast<uint32_t>(image.height()), 1};
  return region;
}

}  // namespace

void GpuBatch::fill(VkBuffer buffer, uint64_t offset, uint64_t size, uint32_t value) {
  BatchAccess& tracker = access();
  // A fill is a transfer write, so it waits on earlier reads and writes of the buffer in this
  // batch.
  tracker.use(buffer, kTransfer, VK_ACCESS_TRANSFER_WRITE_BIT);
  tracker.flush(commandBuffer());
  vkCmdFillBuffer(commandBuffer(), buffer, offset, size, value);
}

void GpuBatch::copy(VkBuffer source, Image& target) {
  BatchAccess& tracker = access();
  watch(&target);
  tracker.use(source, kTransfer, VK_ACCESS_TRANSFER_READ_BIT);
  // Both uses are declared before the one flush, so one barrier command covers source and target.
  tracker.use(target, kTransfer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  tracker.flush(commandBuffer());
  const VkBufferImageCopy region = wholeImage(target);
  vkCmdCopyBufferToImage(commandBuffer(), source, target.image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                         &region);
}

// The whole image is rows 0 to height.
void GpuBatch::copy(Image& source, VkBuffer target) { copyRows(source, 0, source.height(), target); }

void GpuBatch::copyRows(Image& source, int firstRow, int rowCount, VkBuffer target) {
  BatchAccess& tracker = access();
  watch(&source);
  tracker.use(source, kTransfer, VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  tracker.use(target, kTransfer, VK_ACCESS_TRANSFER_WRITE_BIT);
  tracker.flush(commandBuffer());
  VkBufferImageCopy region = wholeImage(source);
  // The buffer gets the rows packed from offset 0 whatever firstRow is: firstRow 100 and rowCount
  // 50 put image rows 100 to 149 at the start of target.
  region.imageOffset = {0, firstRow, 0};
  region.imageExtent.height = static_cast<uint32_t>(rowCount);
  vkCmdCopyImageToBuffer(commandBuffer(), source.image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target, 1,
                         &region);
}

void GpuBatch::copy(Image& source, Image& target) {
  BatchAccess& tracker = access();
  watch(&source);
  watch(&target);
  tracker.use(source, kTransfer, VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  tracker.use(target, kTransfer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  tracker.flush(commandBuffer());
  VkImageCopy region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // The extent is taken from target, so source must be at least as large.
  region.extent = {static_cast<uint32_t>(target.width()), static_cast<uint32_t>(target.height()), 1};
  vkCmdCopyImage(commandBuffer(), source.image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target.image(),
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

void GpuBatch::hostAccess(Image& image, VkAccessFlags access) {
  BatchAccess& tracker = this->access();
  watch(&image);
  // Declared at the host stage in the general layout: an image still in a transfer layout goes
  // back to general, and earlier device writes are waited on.
  tracker.use(image, VK_PIPELINE_STAGE_HOST_BIT, access, VK_IMAGE_LAYOUT_GENERAL);
  tracker.flush(commandBuffer());
}

void GpuBatch::copy(VkBuffer source, VkBuffer target, uint64_t offset, uint64_t size) {
  BatchAccess& tracker = access();
  tracker.use(source, kTransfer, VK_ACCESS_TRANSFER_READ_BIT);
  tracker.use(target, kTransfer, VK_ACCESS_TRANSFER_WRITE_BIT);
  tracker.flush(commandBuffer());
  // The same offset in both buffers.
  const VkBufferCopy region{offset, offset, size};
  vkCmdCopyBuffer(commandBuffer(), source, target, 1, &region);
}

}  // namespace kelvo

/*
 * Builds one B8G8R8A8_UNORM color image, its view and a framebuffer on the context's render pass,
 * plus a host-visible readback buffer, each wrapped in an owner as soon as it exists so a later
 * throw in the constructor frees it. draw takes a frame slot, records the clear, the caller's
 * drawing, a layout barrier and a copy into the readback buffer, then returns the slot. A frame
 * whose nonzero content equals the last drawn one is skipped.
 */
#include "gpu/offscreenTarget.h"

#include <string>

#include "common/error.h"
#include "gpu/batchAccess.h"
#include "gpu/image.h"
#include "gpu/texture.h"
#include "gpu/vkResult.h"

namespace kelvo {

OffscreenTarget::OffscreenTarget(GpuContext& context, uint32_t width, uint32_t height)
    : context_(context), width_(width), height_(height) {
  if (width == 0 || height == 0) throw error_t("offscreen size must be positive");
  // The framebuffer is made on the context's render pass, so that pass's format must match the
  // image made here.
  if (!context.renderPass() || context.renderPassFormat() != VK_FORMAT_B8G8R8A8_UNORM) {
    throw error_t("offscreen frames need a B8G8R8A8_UNORM render pass");
  }
  // Checked before any Vulkan call, so an oversized target throws before allocating anything.
  if (width > context.limits().maxImageDimension2D || height > context.limits().maxImageDimension2D) {
    throw error_t("offscreen size exceeds device limit");
  }
  // A failure part way leaves what was made to its owners.
  const VkDevice device = context.device();
  {
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_B8G8R8A8_UNORM;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    vkCheck(vkCreateImage(device, &info, nullptr, &image), "vkCreateImage");
    // Wrapped at once: if binding memory or any later step throws, the owner destroys the image.
    image_ = OwnedImage(device, image);
    memory_ = bindImageMemory(context, image, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    view_ = createImageView(device, image, VK_FORMAT_B8G8R8A8_UNORM);
    const VkImageView view = view_.get();

    VkFramebufferCreateInfo framebuffer{};
    framebuffer.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    framebuffer.renderPass = context.renderPass();
    framebuffer.attachmentCount = 1;
    framebuffer.pAttachments = &view;
    framebuffer.width = width;
    framebuffer.height = height;
    framebuffer.layers = 1;
    VkFramebuffer made = VK_NULL_HANDLE;
    vkCheck(vkCreateFramebuffer(device, &framebuffer, nullptr, &made), "vkCreateFramebuffer");
    framebuffer_ = OwnedFramebuffer(device, made);

    // Four bytes per pixel, multiplied in 64 bits: 6000x4000 gives 96,000,000 bytes.
    readback_ = createGpuBuffer(context, uint64_t{width} * height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    const std::string name = "offscreen " + std::to_string(width) + "x" + std::to_string(height);
    context.name(image, name);
    context.name(made, name);
  }
}

// A frame may still be drawing: wait, then the owners go.
OffscreenTarget::~OffscreenTarget() { context_.waitIdle(); }

uint32_t OffscreenTarget::draw(GpuContext::DrawFn record, void* user, uint64_t content) {
  // Content 0 never matches, so unknown content always draws.
  if (content != 0 && content == content_) return lastSlot_;
  // Cleared before drawing: if recording or submission throws, a later call with the same content
  // draws again rather than trusting the old pixels.
  content_ = 0;
  const uint32_t slot = context_.beginFrameSlot();
  // The guard ends the frame slot on every exit, including a throw from submit.
  struct NextSlot {
    GpuContext& context;
    ~NextSlot() { context.endFrameSlot(); }
  } next{context_};

  context_.submit([&](VkCommandBuffer cb) {
    VkClearValue clear{};
    clear.color = kFrameClearColor;
    VkRenderPassBeginInfo pass{};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = context_.renderPass();
    pass.framebuffer = framebuffer_.get();
    pass.renderArea = {{0, 0}, {width_, height_}};
    pass.clearValueCount = 1;
    pass.pClearValues = &clear;
    vkCmdBeginRenderPass(cb, &pass, VK_SUBPASS_CONTENTS_INLINE);
    if (record) record(cb, width_, height_, slot, user);
    vkCmdEndRenderPass(cb);

    // The pass leaves the image in its final layout (present with a window).
    const VkImageMemoryBarrier toCopy =
        imageMemoryBarrier(image_.get(), context_.renderPassFinalLayout(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    // Moves the image from the pass's final layout to a transfer source once color writes finish,
    // so the copy reads the finished frame.
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &toCopy);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width_, height_, 1};
    // Declared to the batch, which makes the copy visible to the host as it ends.
    BatchAccess& access = GpuBatch::recording()->access();
    // The buffer's transfer write is declared and flushed before the copy is recorded.
    access.use(readback_.buffer(), VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    access.flush(cb);
    vkCmdCopyImageToBuffer(cb, image_.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback_.buffer(), 1, &region);
  });
  // Set only after submit returns, so a throw leaves content_ at 0.
  content_ = content;
  lastSlot_ = slot;
  ++framesDrawn_;
  return slot;
}

}  // namespace kelvo

/*
 * Keeps the window's swapchain and draws interface frames into it, taking turns on the shared
 * queue with other threads' batches. A size change only marks the swapchain dirty. The next draw
 * waits for the device and rebuilds the swapchain with its per-image views, framebuffers and
 * render-finished semaphores, then records, submits and presents. A frame whose turn lapsed while
 * other threads' work runs is kept in waiting_, and a later draw finishes it before starting a new
 * one. Queue use and turn checks happen under the context's queue mutex.
 */
#include "gpu/gpuSwapchain.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "common/error.h"
#include "gpu/image.h"
#include "gpu/vkResult.h"

namespace kelvo {

GpuSwapchain::GpuSwapchain(GpuContext& context, OwnedSurface surface, int width, int height)
    : context_(context),
      device_(context.device()),
      surface_(std::move(surface)),
      width_(width),
      height_(height) {
  createSwapchain();
}

// The context has waited for the device; the members go images first, surface last.
GpuSwapchain::~GpuSwapchain() = default;

// Does no Vulkan work, so it may be called while a frame is in flight; the next draw with a
// positive size rebuilds.
void GpuSwapchain::resize(int width, int height) {
  width_ = width;
  height_ = height;
  dirty_ = true;
}

void GpuSwapchain::createSwapchain() {
  VkSurfaceCapabilitiesKHR caps;
  vkCheck(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(context_.physicalDevice(), surface_.get(), &caps),
          "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
  uint32_t formatCount = 0;
  vkCheck(vkGetPhysicalDeviceSurfaceFormatsKHR(context_.physicalDevice(), surface_.get(), &formatCount, nullptr),
          "vkGetPhysicalDeviceSurfaceFormatsKHR");
  std::vector<VkSurfaceFormatKHR> formats(formatCount);
  vkCheck(vkGetPhysicalDeviceSurfaceFormatsKHR(context_.physicalDevice(), surface_.get(), &formatCount,
                                               formats.data()),
          "vkGetPhysicalDeviceSurfaceFormatsKHR");
  formats.resize(formatCount);
  if (formats.empty()) throw error_t("surface has no formats");
  // Falls back to the first offered format when the BGRA UNORM, sRGB-nonlinear pair is missing;
  // the render pass then follows that format.
  VkSurfaceFormatKHR format = formats[0];
  for (const VkSurfaceFormatKHR& offered : formats) {
    if (offered.format == VK_FORMAT_B8G8R8A8_UNORM &&
        offered.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
      format = offered;
      break;
    }
  }
  // The render pass outlives swapchains: pipelines built for it stay valid across
  // resizes, and it exists before the window has an area.
  if (!context_.renderPass() || context_.renderPassFormat() != format.format) {
    context_.createRenderPass(format.format, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  }

  VkExtent2D extent = caps.currentExtent;
  // The all-ones width is the Vulkan marker for a surface that takes the swapchain's size. The
  // requested size is then clamped: a request of 5000 with a maximum of 4096 gives 4096, and a
  // negative size counts as 0.
  if (extent.width == 0xFFFFFFFFu) {
    extent.width = std::clamp(static_cast<uint32_t>(std::max(width_, 0)), caps.minImageExtent.width,
                              caps.maxImageExtent.width);
    extent.height = std::clamp(static_cast<uint32_t>(std::max(height_, 0)),
                               caps.minImageExtent.height, caps.maxImageExtent.height);
  }
  // A minimized window has a zero extent, so no swapchain is made and draw skips frames until a
  // rebuild finds an area.
  if (extent.width == 0 || extent.height == 0) return;


  // At least two images, so one can be drawn while another is shown: a minimum of 1 gives 2. A
  // maximum of 0 means no upper limit.
  uint32_t imageCount = std::max(caps.minImageCount, 2u);
  if (caps.maxImageCount != 0) imageCount = std::min(imageCount, caps.maxImageCount);

  // Opaque when offered; otherwise the first supported of the listed modes, and opaque still if
  // none matches.
  VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  if (!(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)) {
    for (VkCompositeAlphaFlagBitsKHR candidate :
         {VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
          VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR}) {
      if (caps.supportedCompositeAlpha & candidate) {
        alpha = candidate;
        break;
      }
    }
  }

  VkSwapchainCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  info.surface = surface_.get();
  info.minImageCount = imageCount;
  info.imageFormat = format.format;
  info.imageColorSpace = format.colorSpace;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = alpha;
  // FIFO is the one present mode every surface must support.
  info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
  info.clipped = VK_TRUE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  vkCheck(vkCreateSwapchainKHR(device_, &info, nullptr, &swapchain), "vkCreateSwapchainKHR");
  swapchain_ = OwnedSwapchain(device_, swapchain);
  extent_ = extent;

  uint32_t count = 0;
  vkCheck(vkGetSwapchainImagesKHR(device_, swapchain, &count, nullptr), "vkGetSwapchainImagesKHR");
  std::vector<VkImage> images(count);
  vkCheck(vkGetSwapchainImagesKHR(device_, swapchain, &count, images.data()), "vkGetSwapchainImagesKHR");
  images.resize(count);
  // The image slot's fence stays empty until a frame uses the image.
  for (size_t i = 0; i < images.size(); ++i) {
    ImageSlot& slot = images_.emplace_back();
    const std::string label = "swapchain image " + std::to_string(i);
    slot.view = createImageView(device_, images[i], format.format);
    context_.name(slot.view.get(), label);

    const VkImageView view = slot.view.get();
    VkFramebufferCreateInfo framebufferInfo{};
    framebufferInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    framebufferInfo.renderPass = context_.renderPass();
    framebufferInfo.attachmentCount = 1;
    framebufferInfo.pAttachments = &view;
    framebufferInfo.width = extent_.width;
    framebufferInfo.height = extent_.height;
    framebufferInfo.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    vkCheck(vkCreateFramebuffer(device_, &framebufferInfo, nullptr, &framebuffer),
            "vkCreateFramebuffer");
    slot.framebuffer = OwnedFramebuffer(device_, framebuffer);
    context_.name(framebuffer, label);

    VkSemaphoreCreateInfo semaphoreInfo{};
    semaphoreInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore semaphore = VK_NULL_HANDLE;
    vkCheck(vkCreateSemaphore(device_, &semaphoreInfo, nullptr, &semaphore), "vkCreateSemaphore");
    slot.renderFinished = OwnedSemaphore(device_, semaphore);
    context_.name(semaphore, label + " render finished");
  }
}

void GpuSwapchain::destroySwapchain() {
  images_.clear();
  swapchain_.reset();
  extent_ = {0, 0};
}

void GpuSwapchain::recreateSwapchain() {
  // vkDeviceWaitIdle requires every queue to be externally synchronized, hence the lock. Idle also
  // means no frame still uses the images about to be destroyed.
  std::lock_guard lock(context_.queueMutex_);
  vkDeviceWaitIdle(device_);
  destroySwapchain();
  if (width_ > 0 && height_ > 0) createSwapchain();
}

// Drawing runs without the queue mutex, which drawInTurn takes for each queue use itself. False
// when the turn is refused or the frame was put off; the turn is then recorded as waiting rather
// than gone.
bool GpuSwapchain::draw(GpuContext::DrawFn callback, void* user, uint64_t content) {
  QueueTurns& turns = context_.turns_;
  {
    std::lock_guard lock(context_.queueMutex_);
    if (!turns.frameMayGo()) return false;
  }
  // Other threads' submissions wait from here until the frame went.
  bool went = true;
  try {
    went = drawInTurn(callback, user, content);
  } catch (...) {
    std::lock_guard lock(context_.queueMutex_);
    turns.frameWent();
    throw;
  }
  std::lock_guard lock(context_.queueMutex_);
  if (went) {
    turns.frameWent();
  } else {
    turns.frameWaits();
  }
  return went;
}

bool GpuSwapchain::drawInTurn(GpuContext::DrawFn callback, void* user, uint64_t content) {
  // A frame put off earlier goes first; if other threads' work still runs, finish stores it back
  // and nothing new is recorded.
  if (waiting_) {
    const Frame frame = *waiting_;
    waiting_.reset();
    if (!finish(frame)) return false;
  }
  if (width_ < 1 || height_ < 1) return true;
  // Skips the redraw when the content id matches the last presented frame, nothing marked the
  // swapchain dirty and one exists. Content 0 always draws.
  if (content != 0 && content == presented_ && !dirty_ && swapchain_) return true;
  // Cleared first, so a frame that fails or is not presented never causes the next draw of the
  // same content to be skipped.
  presented_ = 0;
  FrameSlot& slot = context_.frames_[context_.beginFrameSlot()];
  if (dirty_ || !swapchain_) {
    dirty_ = false;
    recreateSwapchain();
    if (!swapchain_) return true;
  }

  uint32_t imageIndex = 0;
  const VkResult acquired = vkAcquireNextImageKHR(device_, swapchain_.get(), UINT64_MAX,
                                                  slot.imageAvailable.get(), VK_NULL_HANDLE, &imageIndex);
  // Out of date: no image was acquired, so the frame is dropped and the next draw rebuilds.
  if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
    dirty_ = true;
    return true;
  }
  // A suboptimal image is still drawn and presented; the flag marks the swapchain dirty
  // afterwards.
  if (acquired != VK_SUBOPTIMAL_KHR) vkCheck(acquired, "vkAcquireNextImageKHR");

  ImageSlot& image = images_[imageIndex];
  // The image may still be rendered by the other slot's frame. For example, image 1 was drawn by
  // slot 0 and is acquired again by slot 1; its remembered fence is waited on before it takes this
  // slot's fence.
  if (image.inFlight) vkWaitForFences(device_, 1, &image.inFlight, VK_TRUE, UINT64_MAX);
  image.inFlight = slot.inFlight.get();
  // Reset only after the waits above, since the submission must find the fence unsignalled.
  vkResetFences(device_, 1, slot.inFlight.address());

  // From here the slot's fence is unsignalled and the image-available semaphore
  // pending: a failure must settle both, or the next draw on this slot never returns.
  try {
    vkCheck(vkResetCommandBuffer(slot.commandBuffer, 0), "vkResetCommandBuffer");
    record(slot, imageIndex, callback, user);
    const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = slot.imageAvailable.address();
    info.pWaitDstStageMask = &waitStage;
    info.commandBufferCount = 1;
    info.pCommandBuffers = &slot.commandBuffer;
    info.signalSemaphoreCount = 1;
    info.pSignalSemaphores = image.renderFinished.address();
    VkResult submitted;
    {
      std::lock_guard lock(context_.queueMutex_);
      submitted = vkQueueSubmit(context_.queue(), 1, &info, slot.inFlight.get());
      // The turn state learns the fence only on success, so a failed submission leaves no fence to
      // wait on.
      if (submitted == VK_SUCCESS) context_.turns_.submitted(slot.inFlight.get());
    }
    vkCheck(submitted, "vkQueueSubmit");
  } catch (...) {
    recoverFailedFrame(slot);
    throw;
  }
  // The slot moves on before finishing, so the next draw uses the other slot even when this frame
  // is put off.
  context_.endFrameSlot();
  return finish(Frame{imageIndex, acquired == VK_SUBOPTIMAL_KHR, content, slot.inFlight.get()});
}

bool GpuSwapchain::finish(const Frame& frame) {
  {
    // Only when the frame's turn lapsed is another thread's batch on the queue; ahead
    // of the frame, its wait would be this thread's.
    std::lock_guard lock(context_.queueMutex_);
    if (context_.turns_.othersRunning()) {
      waiting_ = frame;
      return false;
    }
  }
  // The frame's own drawing goes on while the window's events are read (the wait
  // hook); then the present, which on a software driver waits for what is ahead of it
  // on the queue, finds the frame done. Checked and presented under one lock, so that
  // no other thread's batch comes in between.
  const VkResult rendered = context_.awaitFence(frame.fence);
  VkResult presented = VK_SUCCESS;
  {
    std::lock_guard lock(context_.queueMutex_);
    // The lock was released during the fence wait, so another thread's batch may have started; the
    // check is repeated before presenting.
    if (context_.turns_.othersRunning()) {
      waiting_ = frame;
      return false;
    }
    // The fence leaves the turn state even when rendering failed, before that error is thrown
    // below.
    context_.turns_.finished(frame.fence);
    if (rendered == VK_SUCCESS) presented = present(frame.imageIndex);
  }
  vkCheck(rendered, "vkWaitForFences");
  settlePresent(presented, frame.suboptimal, frame.content);
  return true;
}

VkResult GpuSwapchain::present(uint32_t imageIndex) {
  VkPresentInfoKHR present{};
  present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  present.waitSemaphoreCount = 1;
  present.pWaitSemaphores = images_[imageIndex].renderFinished.address();
  present.swapchainCount = 1;
  present.pSwapchains = swapchain_.address();
  present.pImageIndices = &imageIndex;
  return vkQueuePresentKHR(context_.queue(), &present);
}

// Suboptimal or out-of-date presents don't throw; they, like a suboptimal acquire, mark the
// swapchain dirty. Only success records the content: content 7 presented as suboptimal leaves
// presented_ at 0, so 7 is drawn again.
void GpuSwapchain::settlePresent(VkResult presented, bool suboptimal, uint64_t content) {
  if (presented != VK_SUBOPTIMAL_KHR && presented != VK_ERROR_OUT_OF_DATE_KHR) {
    vkCheck(presented, "vkQueuePresentKHR");
  }
  if (suboptimal || presented != VK_SUCCESS) dirty_ = true;
  if (presented == VK_SUCCESS) presented_ = content;
}

void GpuSwapchain::record(FrameSlot& slot, uint32_t imageIndex, GpuContext::DrawFn callback, void* user) {
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  vkCheck(vkBeginCommandBuffer(slot.commandBuffer, &begin), "vkBeginCommandBuffer");

  VkMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  // Orders host writes before this frame's fragment-shader uniform reads.
  barrier.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_UNIFORM_READ_BIT;
  vkCmdPipelineBarrier(slot.commandBuffer, VK_PIPELINE_STAGE_HOST_BIT,
                       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);

  VkClearValue clear{};
  clear.color = kFrameClearColor;
  VkRenderPassBeginInfo pass{};
  pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  pass.renderPass = context_.renderPass();
  pass.framebuffer = images_[imageIndex].framebuffer.get();
  pass.renderArea = {{0, 0}, extent_};
  pass.clearValueCount = 1;
  pass.pClearValues = &clear;
  vkCmdBeginRenderPass(slot.commandBuffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
  // The callback records inside the cleared render pass; when it is null, the frame is only
  // cleared.
  if (callback) callback(slot.commandBuffer, extent_.width, extent_.height, context_.frameIndex(), user);
  vkCmdEndRenderPass(slot.commandBuffer);
  vkCheck(vkEndCommandBuffer(slot.commandBuffer), "vkEndCommandBuffer");
}

void GpuSwapchain::recoverFailedFrame(FrameSlot& slot) {
  // Drop the half-recorded commands, consume the acquire semaphore and signal the
  // fence with an empty submission, and rebuild the swapchain so the acquired image,
  // never rendered, is not presented. Failures here would hide the original one.
  vkResetCommandBuffer(slot.commandBuffer, 0);
  // The empty submission consumes the acquire semaphore and signals the slot's fence, so the next
  // beginFrameSlot on this slot returns.
  const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  VkSubmitInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = slot.imageAvailable.address();
  info.pWaitDstStageMask = &waitStage;
  {
    std::lock_guard lock(context_.queueMutex_);
    vkQueueSubmit(context_.queue(), 1, &info, slot.inFlight.get());
  }
  dirty_ = true;
}

}  // namespace kelvo

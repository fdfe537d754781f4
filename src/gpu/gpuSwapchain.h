#pragma once
// GpuSwapchain: the window's surface and its swapchain with one view, framebuffer and
// render-finished semaphore per image. Draws one window frame at a time in the
// context's render pass, which it makes in the surface's format and which outlives
// every swapchain, taking the context's frame slots in turn (two frames in flight).
//
// Owns every object it makes; the context owns the swapchain and destroys it after
// the device is idle. The swapchain is rebuilt when the window's size changes or the
// surface reports it out of date; it is absent while the window has no area. User-
// interface thread only; queue use goes through the context's queue mutex.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "gpu/gpuContext.h"
#include "gpu/vkOwner.h"

namespace kelvo {

class GpuSwapchain {
public:
  // Makes the render pass, and the swapchain when width and height (pixels) are positive.
  GpuSwapchain(GpuContext& context, OwnedSurface surface, int width, int height);
  ~GpuSwapchain();
  GpuSwapchain(const GpuSwapchain&) = delete;
  GpuSwapchain& operator=(const GpuSwapchain&) = delete;

  // Stores the drawable size; the next draw rebuilds the swapchain.
  void resize(int width, int height);
  // One window frame: the callback records into the frame's command buffer inside the
  // render pass; null draws the clear color alone. `content` names what the frame
  // draws (0: unknown); the same non-zero value as the last presented frame's, with
  // nothing since that could have spoilt the window, draws nothing: the window shows it.
  // The frame takes its turn on the queue (QueueTurns): while another thread's batch
  // runs it is put off and the answer is false. Its own drawing is waited for through
  // the context's wait hook, so the window's events are read meanwhile, and presented
  // then. A frame that ended up behind another thread's batch (its turn lapsed) is
  // presented by a later draw once that batch has ended.
  bool draw(GpuContext::DrawFn callback, void* user, uint64_t content);
  // The window must be drawn again at the next draw (its pixels were exposed).
  void invalidate() { presented_ = 0; }

  VkSurfaceKHR surface() const { return surface_.get(); }
  VkExtent2D extent() const { return extent_; }

private:
  using FrameSlot = GpuContext::FrameSlot;
  // One swapchain image's view, framebuffer, render-finished semaphore and the fence
  // of the frame slot that last rendered into it (borrowed; null at first).
  struct ImageSlot {
    OwnedImageView view;
    OwnedFramebuffer framebuffer;
    OwnedSemaphore renderFinished;
    VkFence inFlight = VK_NULL_HANDLE;
  };

  void createSwapchain();
  void destroySwapchain();
  void recreateSwapchain();
  // A frame submitted and not presented yet.
  struct Frame {
    uint32_t imageIndex = 0;
    bool suboptimal = false;  // as acquired
    uint64_t content = 0;
    VkFence fence = VK_NULL_HANDLE;  // its frame slot's
  };

  // The frame within its turn; false when it waits for another thread's batch.
  bool drawInTurn(GpuContext::DrawFn callback, void* user, uint64_t content);
  // Waits for the frame's own drawing and presents it; while another thread's batch
  // runs it becomes the waiting frame instead (false).
  bool finish(const Frame& frame);
  // Under the queue mutex.
  VkResult present(uint32_t imageIndex);
  void settlePresent(VkResult presented, bool suboptimal, uint64_t content);
  void record(FrameSlot& slot, uint32_t imageIndex, GpuContext::DrawFn callback, void* user);
  void recoverFailedFrame(FrameSlot& slot);

  GpuContext& context_;
  VkDevice device_;
  OwnedSurface surface_;
  int width_ = 0;
  int height_ = 0;
  bool dirty_ = false;
  uint64_t presented_ = 0;  // the content of the last presented frame; 0 unknown
  std::optional<Frame> waiting_;
  VkExtent2D extent_{0, 0};
  OwnedSwapchain swapchain_;
  std::vector<ImageSlot> images_;
};

}  // namespace kelvo

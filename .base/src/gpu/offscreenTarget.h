#pragma once
// OffscreenTarget: draws interface frames without a window. One B8G8R8A8_UNORM color
// image with its framebuffer for the context's render pass (the window's), and a
// host-visible buffer the finished frame is copied into. `draw` records a frame as
// GpuContext::draw does, taking the frame slots in turn, then waits for it and reads
// it back, so the same recording code draws on screen and off.
//
// Owns its image, memory, view, framebuffer and readback buffer; borrows the context,
// which outlives it. User-interface thread only (it takes the context's frame slots).
#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/vkOwner.h"

namespace kelvo {

class OffscreenTarget {
public:
  // Throws "offscreen size must be positive", "offscreen frames need a B8G8R8A8_UNORM
  // render pass", "offscreen size exceeds device limit", the memory failure or the
  // Vulkan failure; nothing stays allocated on failure.
  OffscreenTarget(GpuContext& context, uint32_t width, uint32_t height);
  ~OffscreenTarget();
  OffscreenTarget(const OffscreenTarget&) = delete;
  OffscreenTarget& operator=(const OffscreenTarget&) = delete;

  // Clears to the window's clear color, calls `record` inside the render pass with
  // (command buffer, width, height, frame slot, user), copies the result out, submits
  // and waits. Returns the frame slot used. A throwing callback records nothing.
  // `content` names what the frame draws (0: unknown): when it equals the content of
  // the last frame drawn here, the pixels already hold it and nothing is drawn (the
  // last frame's slot is returned).
  uint32_t draw(GpuContext::DrawFn record, void* user, uint64_t content = 0);
  // The number of frames `draw` drew (not those it found already drawn).
  uint64_t framesDrawn() const { return framesDrawn_; }

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // The last frame: width x height pixels of 4 bytes in B, G, R, A order, rows top
  // to bottom.
  const uint8_t* pixels() const { return static_cast<const uint8_t*>(readback_.mapped()); }

private:
  GpuContext& context_;
  uint32_t width_;
  uint32_t height_;
  OwnedImage image_;
  OwnedMemory memory_;
  OwnedImageView view_;
  OwnedFramebuffer framebuffer_;
  GpuBuffer readback_;
  uint64_t content_ = 0;
  uint32_t lastSlot_ = 0;
  uint64_t framesDrawn_ = 0;
};

}  // namespace kelvo

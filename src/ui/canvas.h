#pragma once
// ui::Canvas: the interface's immediate-mode 2D renderer. The primitives and their
// merging are the CanvasRecorder's; the canvas adds the GPU half: the font atlas and
// the icon atlas (built from ui::Icons) as textures, five pipelines ("ui", "circles",
// "roundedRects", "uiIndeterminate", "strokes", one per draw kind), and for each
// kind and each of the two frame slots a host-visible vertex buffer that only grows.
// `record` copies the frame's arrays into the slot's buffers and records the draws
// into a command buffer inside the render pass GpuContext::draw (or an
// OffscreenTarget) has begun; a command whose clip lies wholly outside the drawable is
// skipped.
//
// Owns its textures, descriptor objects, pipelines and slots; borrows the context and
// the font, which outlive it. A slot's buffers are rewritten only when the context has
// waited for the frame that last used that slot. User-interface thread only.
#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>

#include "gpu/gpuBuffer.h"
#include "gpu/texture.h"
#include "gpu/vkOwner.h"
#include "ui/canvasPipeline.h"
#include "ui/canvasRecorder.h"

namespace kelvo {
class GpuContext;
}

namespace kelvo::ui {

class Canvas : public CanvasRecorder {
public:
  // Buffers start at this size; larger frames get exactly what they need.
  static constexpr uint64_t kMinSlotBytes = 147456;
  static constexpr unsigned kFrameSlots = 2;

  // Uploads the font atlas, builds and uploads the icon atlas, then creates the five
  // pipelines on the context's render pass. Throws what those steps throw and
  // "canvas needs the context's render pass".
  Canvas(GpuContext& context, const Font& font);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // `width` and `height` are the drawable in device pixels; a slot of 2 or more is
  // slot 0. Records nothing for an empty drawable or an empty frame.
  void record(VkCommandBuffer commandBuffer, unsigned frameSlot, unsigned width, unsigned height);

  // The byte capacity of a kind's buffer in a slot (0 before first use).
  uint64_t slotCapacity(int kind, unsigned slot) const { return slots_[kind][slot].size(); }

private:
  void uploadFont();
  void uploadIcons();
  void createDescriptors();
  void createPipelines();
  // Makes the slot's buffer hold at least `bytes`, replacing a smaller one.
  void ensureSlot(GpuBuffer& slot, uint64_t bytes);
  void destroy();

  GpuContext& context_;
  Texture fontAtlas_;
  Texture iconAtlas_;
  OwnedSetLayout setLayout_;
  OwnedDescriptorPool descriptorPool_;
  VkDescriptorSet descriptorSet_ = VK_NULL_HANDLE;
  std::array<CanvasPipeline, kDrawKindCount> pipelines_;
  GpuBuffer slots_[kDrawKindCount][kFrameSlots];
};

}  // namespace kelvo::ui

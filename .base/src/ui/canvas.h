#pragma once
// ui::Canvas: the interface's immediate-mode 2D renderer. The primitives and their
// merging are the CanvasRecorder's; the canvas adds the GPU half: one atlas texture
// holding the font (white texels, the glyph coverage as alpha) above the icons (built
// from ui::Icons), so that a textured pixel takes one sample, one pipeline ("canvas") for every
// draw kind, and for each of the two frame slots a host-visible storage buffer of
// records that only grows. `record` writes the frame's work into the slot's buffer
// (ui/canvasInstances.h) and records it as draws of six vertices per record into a command buffer
// inside the render pass GpuContext::draw (or an OffscreenTarget) has begun: on
// lavapipe each draw call costs tens of microseconds, and every pixel of "canvas" pays
// for every kind's arithmetic, so large runs of solid triangles (backgrounds, panels)
// go through a second pipeline ("canvasFill") that only writes their color, the same
// pixels. A command whose clip lies wholly outside the drawable is left out.
//
// Owns its textures, descriptor objects, pipelines and slots; borrows the context and
// the font, which outlive it. A slot's buffers are rewritten only when the context has
// waited for the frame that last used that slot. User-interface thread only.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

#include "gpu/gpuBuffer.h"
#include "gpu/texture.h"
#include "gpu/vkOwner.h"
#include "ui/canvasInstances.h"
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
  // A run of solid triangles smaller than this (device pixels) stays in the "canvas"
  // draw: another draw call costs more than its shading saves.
  static constexpr float kMinFillPixels = 16384;

  // Builds and uploads the atlas of the font and the icons, then creates the
  // pipeline on the context's render pass. Throws what those steps throw and
  // "canvas needs the context's render pass".
  Canvas(GpuContext& context, const Font& font);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // `width` and `height` are the drawable in device pixels; a slot of 2 or more is
  // slot 0. Records nothing for an empty drawable or an empty frame.
  void record(VkCommandBuffer commandBuffer, unsigned frameSlot, unsigned width, unsigned height);

  // A number that changes whenever the records of the frame recorded so far, on a
  // drawable of `width` × `height` device pixels, differ from those of the last call
  // (compared whole, so equal numbers mean equal pixels); never 0.
  uint64_t contentRevision(unsigned width, unsigned height);

  // The byte capacity of a slot's instance buffer (0 before first use).
  uint64_t slotCapacity(unsigned slot) const { return slots_[slot].size(); }
  // The draw calls the last `record` made.
  unsigned drawCalls() const { return drawCalls_; }

  // Runs of solid triangles covering at least this many device pixels are drawn
  // through "canvasFill".
  float minFillPixels = kMinFillPixels;

private:
  void uploadAtlas();
  void createDescriptors();
  void createPipeline();
  // Makes the slot's buffer hold at least `bytes`, replacing a smaller one (and
  // pointing the slot's descriptor set at the new one).
  void ensureSlot(unsigned slot, uint64_t bytes);
  void destroy();

  GpuContext& context_;
  Texture atlas_;
  // A font uv to the atlas's (scale), an icon uv to the atlas's (scale, offset).
  vec2 fontScale_;
  vec4 iconPlace_;
  OwnedSetLayout setLayout_;
  OwnedDescriptorPool descriptorPool_;
  VkDescriptorSet descriptorSets_[kFrameSlots] = {};  // the atlas and the slot's records
  CanvasPipeline pipeline_;
  CanvasPipeline fillPipeline_;
  std::vector<CanvasSegment> segments_;
  // The records behind the last content revision, and those being compared with them.
  std::vector<CanvasInstance> revisionRecords_;
  std::vector<CanvasInstance> comparedRecords_;
  uint64_t revision_ = 1;
  GpuBuffer slots_[kFrameSlots];
  unsigned drawCalls_ = 0;
};

}  // namespace kelvo::ui

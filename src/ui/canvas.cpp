/*
 * Draws the recorded UI with Vulkan in one draw call per frame. Construction uploads the font and
 * icon atlases as textures and builds one descriptor set per frame slot, holding both atlases and
 * that slot's storage buffer, then creates the pipeline. Each frame, record closes the recorder's
 * open triangles and writes one CanvasInstance per shape into the slot's host-visible buffer. It
 * then draws six vertices per instance, with no vertex buffer. Slot buffers grow only when a frame
 * needs more room, and each slot's storage-buffer descriptor is written when its buffer is
 * created.
 */
#include "ui/canvas.h"

#include <algorithm>

#include "common/error.h"
#include "gpu/gpuContext.h"
#include "gpu/vkResult.h"
#include "ui/canvasInstances.h"
#include "ui/font.h"
#include "ui/icons.h"
#include "ui/pixelScale.h"

namespace kelvo::ui {

Canvas::Canvas(GpuContext& context, const Font& font) : CanvasRecorder(font), context_(context) {
  // Checked first, so this throw comes before anything is allocated and needs no cleanup.
  if (!context.renderPass()) throw error_t("canvas needs the context's render pass");
  try {
    uploadFont();
    uploadIcons();
    createDescriptors();
    createPipeline();
  } catch (...) {
    destroy();
    throw;
  }
}

Canvas::~Canvas() {
  // Waits for the GPU so that no submitted frame still reads the buffers, atlases or descriptor
  // sets being freed.
  context_.waitIdle();
  destroy();
}

void Canvas::destroy() {
  for (GpuBuffer& slot : slots_) slot.release();
  pipeline_.release();
  descriptorPool_.reset();
  setLayout_.reset();
  fontAtlas_.release();
  iconAtlas_.release();
}

void Canvas::uploadFont() {
  const Font& f = font();
  // One byte per texel, sampled linearly.
  fontAtlas_ = Texture(context_, VK_FORMAT_R8_UNORM, static_cast<uint32_t>(f.atlasWidth()),
                       static_cast<uint32_t>(f.atlasHeight()), f.atlasPixels().data(), f.atlasPixels().size(),
                       VK_FILTER_LINEAR);
}

void Canvas::uploadIcons() {
  std::vector<unsigned char> pixels;
  int width = 0, height = 0;
  Icons::instance().build(pixels, width, height);
  // Four bytes per texel, sampled nearest.
  iconAtlas_ = Texture(context_, VK_FORMAT_R8G8B8A8_UNORM, static_cast<uint32_t>(width),
                       static_cast<uint32_t>(height), pixels.data(), pixels.size(), VK_FILTER_NEAREST);
}

void Canvas::createDescriptors() {
  const VkDevice device = context_.device();
  VkDescriptorSetLayoutBinding bindings[3]{};
  for (uint32_t i = 0; i < 3; ++i) {
    bindings[i].binding = i;
    // Bindings 0 and 1 are the font and icon atlases, read in the fragment stage. Binding 2 is the
    // instance buffer, read in the vertex stage.
    bindings[i].descriptorType = i < 2 ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = i < 2 ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
  }
  VkDescriptorSetLayoutCreateInfo layoutInfo{};
  layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  layoutInfo.bindingCount = 3;
  layoutInfo.pBindings = bindings;
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  vkCheck(vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &setLayout), "vkCreateDescriptorSetLayout");
  setLayout_ = OwnedSetLayout(device, setLayout);

  // Room for exactly one set per frame slot: two image samplers and one storage buffer each.
  const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2 * kFrameSlots},
                                         {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kFrameSlots}};
  VkDescriptorPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  poolInfo.maxSets = kFrameSlots;
  poolInfo.poolSizeCount = 2;
  poolInfo.pPoolSizes = sizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  vkCheck(vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool), "vkCreateDescriptorPool");
  descriptorPool_ = OwnedDescriptorPool(device, pool);

  // One layout per slot; the list has two entries.
  const VkDescriptorSetLayout layouts[kFrameSlots] = {setLayout_.get(), setLayout_.get()};
  VkDescriptorSetAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  allocate.descriptorPool = descriptorPool_.get();
  allocate.descriptorSetCount = kFrameSlots;
  allocate.pSetLayouts = layouts;
  vkCheck(vkAllocateDescriptorSets(device, &allocate, descriptorSets_), "vkAllocateDescriptorSets");

  const VkDescriptorImageInfo images[2] = {
      {fontAtlas_.sampler(), fontAtlas_.view(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {iconAtlas_.sampler(), iconAtlas_.view(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
  // Write i goes to set i / 2, binding i % 2. So writes 0 and 1 fill slot 0's font and icon
  // bindings, and writes 2 and 3 fill slot 1's. Binding 2 is left for ensureSlot.
  VkWriteDescriptorSet writes[2 * kFrameSlots]{};
  for (uint32_t i = 0; i < 2 * kFrameSlots; ++i) {
    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[i].dstSet = descriptorSets_[i / 2];
    writes[i].dstBinding = i % 2;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[i].pImageInfo = &images[i % 2];
  }
  vkUpdateDescriptorSets(device, 2 * kFrameSlots, writes, 0, nullptr);
}

void Canvas::createPipeline() {
  pipeline_ = CanvasPipeline(context_, "canvas", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, {}, sizeof(vec2),
                             VK_SHADER_STAGE_VERTEX_BIT, setLayout_.get());
}

void Canvas::ensureSlot(unsigned slot, uint64_t bytes) {
  GpuBuffer& buffer = slots_[slot];
  // Buffers only grow, so a frame with fewer instances reuses the larger buffer.
  if (buffer.size() >= bytes) return;
  buffer.release();
  // Host-coherent memory lets record write instances through the mapping without a flush.
  buffer = createGpuBuffer(context_, std::max(bytes, kMinSlotBytes), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  // The new buffer must replace the old one in this slot's set, or the set would still name the
  // released buffer.
  const VkDescriptorBufferInfo info{buffer.buffer(), 0, VK_WHOLE_SIZE};
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = descriptorSets_[slot];
  write.dstBinding = 2;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  write.pBufferInfo = &info;
  vkUpdateDescriptorSets(context_.device(), 1, &write, 0, nullptr);
}

void Canvas::record(VkCommandBuffer commandBuffer, unsigned frameSlot, unsigned width, unsigned height) {
  // drawCalls_ is reset before the early returns, so a frame that draws nothing reports zero.
  closeTris();
  drawCalls_ = 0;
  if (width == 0 || height == 0 || draws().empty()) return;
  const size_t count = canvasInstanceCount(*this, width, height);
  if (count == 0) return;
  // A slot out of range falls back to slot 0 rather than indexing past slots_.
  const unsigned slot = frameSlot < kFrameSlots ? frameSlot : 0;
  ensureSlot(slot, count * sizeof(CanvasInstance));
  writeCanvasInstances(*this, width, height, static_cast<CanvasInstance*>(slots_[slot].mapped()));

  const VkViewport viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
  vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
  const VkRect2D full{{0, 0}, {width, height}};
  vkCmdSetScissor(commandBuffer, 0, 1, &full);
  // The target's size in points (pixels divided by kDevicePixelsPerPoint), pushed to the vertex
  // stage.
  const vec2 points{static_cast<float>(width) / kDevicePixelsPerPoint,
                    static_cast<float>(height) / kDevicePixelsPerPoint};
  vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_.pipeline());
  vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_.layout(), 0, 1,
                          &descriptorSets_[slot], 0, nullptr);
  vkCmdPushConstants(commandBuffer, pipeline_.layout(), pipeline_.pushStages(), 0, sizeof points, &points);
  // Six vertices per instance, so 100 instances draw 600 vertices.
  vkCmdDraw(commandBuffer, static_cast<uint32_t>(6 * count), 1, 0, 0);
  drawCalls_ = 1;
}

}  // namespace kelvo::ui

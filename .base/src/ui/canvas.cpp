/*
 * Turns a CanvasRecorder's recorded frame into GPU draws. The constructor builds the font-and-icon
 * atlas, then the descriptor sets pointing at it, then the two pipelines, in that order because
 * each step reads what the one before made. Per frame, contentRevision compares the frame's
 * records with the last ones, and record writes them into the frame slot's host-visible buffer,
 * splits them into fill and canvas segments and records one draw per segment. Both call closeTris
 * before reading the recorder's draws, so they see the same commands.
 */
#include "ui/canvas.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/error.h"
#include "gpu/gpuContext.h"
#include "gpu/vkResult.h"
#include "ui/canvasInstances.h"
#include "ui/font.h"
#include "ui/icons.h"
#include "ui/pixelScale.h"

namespace kelvo::ui {
namespace {

// canvas.vert's push block.
struct Push {
  vec2 viewport;  // points
  vec2 fontScale;
  vec4 iconPlace;
};
// 8 + 8 + 16 bytes with no padding; both pipelines are built with this size and reject a shader
// whose push block is larger.
static_assert(sizeof(Push) == 32);

}  // namespace

Canvas::Canvas(GpuContext& context, const Font& font) : CanvasRecorder(font), context_(context) {
  // Checked before anything is made, since both pipelines are created on this render pass.
  if (!context.renderPass()) throw error_t("canvas needs the context's render pass");
  try {
    uploadAtlas();
    createDescriptors();
    createPipeline();
  } catch (...) {
    // A constructor that throws gets no destructor call, so destroy releases what the finished
    // steps made before the exception goes on.
    destroy();
    throw;
  }
}

Canvas::~Canvas() {
  // Waits for the GPU first, since a frame in flight may still read the slots, atlas and pipelines
  // released below.
  context_.waitIdle();
  destroy();
}

void Canvas::destroy() {
  // Released in reverse of creation: buffers and pipelines before the pool and set layout, the
  // atlas last.
  for (GpuBuffer& slot : slots_) slot.release();
  fillPipeline_.release();
  pipeline_.release();
  descriptorPool_.reset();
  setLayout_.reset();
  atlas_.release();
}

void Canvas::uploadAtlas() {
  const Font& f = font();
  std::vector<unsigned char> icons;
  int iconWidth = 0, iconHeight = 0;
  Icons::instance().build(icons, iconWidth, iconHeight);
  const auto fontWidth = static_cast<size_t>(f.atlasWidth());
  const auto fontHeight = static_cast<size_t>(f.atlasHeight());
  // Font on top, icons below: the atlas is as wide as the wider image and as tall as both.
  // Example: a 512 × 256 font and 384 × 128 icons give a 512 × 384 atlas, zero-filled, so texels
  // outside both images are transparent.
  const size_t width = std::max(fontWidth, static_cast<size_t>(iconWidth));
  const size_t height = fontHeight + static_cast<size_t>(iconHeight);
  std::vector<unsigned char> pixels(width * height * 4, 0);
  for (size_t y = 0; y < fontHeight; ++y) {
    for (size_t x = 0; x < fontWidth; ++x) {
      unsigned char* p = &pixels[(y * width + x) * 4];
      p[0] = p[1] = p[2] = 255;
      p[3] = f.atlasPixels()[y * fontWidth + x];
    }
  }
  const size_t iconRow = static_cast<size_t>(iconWidth) * 4;
  for (size_t y = 0; y < static_cast<size_t>(iconHeight); ++y) {
    // Icon rows are already RGBA, iconWidth × 4 bytes each, copied starting at atlas row
    // fontHeight.
    std::copy_n(&icons[y * iconRow], iconRow, &pixels[((fontHeight + y) * width) * 4]);
  }
  const auto w = static_cast<float>(width), h = static_cast<float>(height);
  // Maps a font uv into the atlas: in the example above, (512/512, 256/384) = (1, 0.667).
  fontScale_ = {static_cast<float>(fontWidth) / w, static_cast<float>(fontHeight) / h};
  // Icon uvs are scaled by (384/512, 128/384) = (0.75, 0.333) and shifted down by 256/384 = 0.667,
  // the font's share of the height.
  iconPlace_ = {static_cast<float>(iconWidth) / w, static_cast<float>(iconHeight) / h, 0,
                static_cast<float>(fontHeight) / h};
  // Glyphs and icons land one texel per device pixel: the nearest texel is the one
  // under the pixel's centre.
  atlas_ = Texture(context_, VK_FORMAT_R8G8B8A8_UNORM, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                   pixels.data(), pixels.size(), VK_FILTER_NEAREST);
}

void Canvas::createDescriptors() {
  const VkDevice device = context_.device();
  VkDescriptorSetLayoutBinding bindings[2]{};
  for (uint32_t i = 0; i < 2; ++i) {
    bindings[i].binding = i;
    // Binding 0 is the atlas for the fragment stage, binding 1 the slot's records for the vertex
    // stage, which reads them instead of vertex attributes.
    bindings[i].descriptorType = i == 0 ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = i == 0 ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
  }
  VkDescriptorSetLayoutCreateInfo layoutInfo{};
  layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  layoutInfo.bindingCount = 2;
  layoutInfo.pBindings = bindings;
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  vkCheck(vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &setLayout), "vkCreateDescriptorSetLayout");
  setLayout_ = OwnedSetLayout(device, setLayout);

  const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kFrameSlots},
                                         {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kFrameSlots}};
  VkDescriptorPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  poolInfo.maxSets = kFrameSlots;
  poolInfo.poolSizeCount = 2;
  poolInfo.pPoolSizes = sizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  vkCheck(vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool), "vkCreateDescriptorPool");
  descriptorPool_ = OwnedDescriptorPool(device, pool);

  const VkDescriptorSetLayout layouts[kFrameSlots] = {setLayout_.get(), setLayout_.get()};
  VkDescriptorSetAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  allocate.descriptorPool = descriptorPool_.get();
  allocate.descriptorSetCount = kFrameSlots;
  allocate.pSetLayouts = layouts;
  vkCheck(vkAllocateDescriptorSets(device, &allocate, descriptorSets_), "vkAllocateDescriptorSets");

  // Only binding 0 is written here; binding 1 waits until ensureSlot creates the slot's buffer,
  // which record does before it binds the set.
  const VkDescriptorImageInfo image{atlas_.sampler(), atlas_.view(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet writes[kFrameSlots]{};
  for (uint32_t i = 0; i < kFrameSlots; ++i) {
    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[i].dstSet = descriptorSets_[i];
    writes[i].dstBinding = 0;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[i].pImageInfo = &image;
  }
  vkUpdateDescriptorSets(device, kFrameSlots, writes, 0, nullptr);
}

void Canvas::createPipeline() {
  // Both pipelines share the set layout and push size and take no vertex input ({}), so one
  // descriptor set and one push block serve either.
  pipeline_ = CanvasPipeline(context_, "canvas", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, {}, sizeof(Push),
                             VK_SHADER_STAGE_VERTEX_BIT, setLayout_.get());
  fillPipeline_ = CanvasPipeline(context_, "canvasFill", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, {}, sizeof(Push),
                                 VK_SHADER_STAGE_VERTEX_BIT, setLayout_.get());
}

void Canvas::ensureSlot(unsigned slot, uint64_t bytes) {
  GpuBuffer& buffer = slots_[slot];
  // Buffers only grow; a smaller frame reuses the larger buffer.
  if (buffer.size() >= bytes) return;
  buffer.release();
  // At least kMinSlotBytes, which holds 1152 records of 128 bytes; above that, exactly the bytes
  // asked for.
  buffer = createGpuBuffer(context_, std::max(bytes, kMinSlotBytes), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  // The new buffer is a new VkBuffer, so the slot's set must be pointed at it again, the whole
  // buffer as binding 1.
  const VkDescriptorBufferInfo info{buffer.buffer(), 0, VK_WHOLE_SIZE};
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = descriptorSets_[slot];
  write.dstBinding = 1;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  write.pBufferInfo = &info;
  vkUpdateDescriptorSets(context_.device(), 1, &write, 0, nullptr);
}

uint64_t Canvas::contentRevision(unsigned width, unsigned height) {
  closeTris();
  // Builds the current records into the scratch vector, reusing its capacity from earlier calls.
  comparedRecords_.resize(width == 0 || height == 0 ? 0 : canvasInstanceCount(*this, width, height));
  writeCanvasInstances(*this, width, height, comparedRecords_.data());
  // A byte comparison of whole records, so a change of position, color, clip or kind counts, and a
  // different count counts without comparing bytes.
  const bool same = comparedRecords_.size() == revisionRecords_.size() &&
                    std::memcmp(comparedRecords_.data(), revisionRecords_.data(),
                                comparedRecords_.size() * sizeof(CanvasInstance)) == 0;
  if (!same) {
    ++revision_;
    // The new records become the reference and the old vector becomes the next call's scratch,
    // with no copy.
    std::swap(comparedRecords_, revisionRecords_);
  }
  return revision_;
}

void Canvas::record(VkCommandBuffer commandBuffer, unsigned frameSlot, unsigned width, unsigned height) {
  closeTris();
  // Reset before the early returns, so drawCalls reads 0 for a frame that draws nothing.
  drawCalls_ = 0;
  if (width == 0 || height == 0 || draws().empty()) return;
  const size_t count = canvasInstanceCount(*this, width, height);
  if (count == 0) return;
  // Out-of-range slots fall back to 0, so slots_ and descriptorSets_ are never indexed past
  // kFrameSlots.
  const unsigned slot = frameSlot < kFrameSlots ? frameSlot : 0;
  ensureSlot(slot, count * sizeof(CanvasInstance));
  // The buffer is host-visible and coherent, so records written through this pointer need no flush
  // before the draw.
  auto* records = static_cast<CanvasInstance*>(slots_[slot].mapped());
  writeCanvasInstances(*this, width, height, records);
  // Segments are taken from the records as written, since solidity and area are read from their
  // packed fields.
  canvasSegments(records, count, font().whiteUv(), minFillPixels, segments_);

  // Viewport and scissor cover the whole drawable; each record's clip is applied by the shader
  // instead.
  const VkViewport viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
  vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
  const VkRect2D full{{0, 0}, {width, height}};
  vkCmdSetScissor(commandBuffer, 0, 1, &full);
  // The viewport in points, the unit of the records' positions, together with the atlas mappings
  // from uploadAtlas.
  const Push push{{static_cast<float>(width) / kDevicePixelsPerPoint, static_cast<float>(height) / kDevicePixelsPerPoint},
                  fontScale_, iconPlace_};
  const CanvasPipeline* bound = nullptr;
  for (const CanvasSegment& segment : segments_) {
    const CanvasPipeline* pipeline = segment.fill ? &fillPipeline_ : &pipeline_;
    // Binds only when the segment's pipeline differs from the bound one; the set and push block
    // are bound again with it because each pipeline has its own layout.
    if (pipeline != bound) {
      bound = pipeline;
      vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->pipeline());
      vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->layout(), 0, 1,
                              &descriptorSets_[slot], 0, nullptr);
      vkCmdPushConstants(commandBuffer, pipeline->layout(), pipeline->pushStages(), 0, sizeof push, &push);
    }
    // Six vertices per record, starting at record `first`: with no vertex input, the vertex shader
    // finds its record from the vertex index.
    vkCmdDraw(commandBuffer, static_cast<uint32_t>(6 * segment.count), 1, static_cast<uint32_t>(6 * segment.first), 0);
    ++drawCalls_;
  }
}

}  // namespace kelvo::ui

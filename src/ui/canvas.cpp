#include "ui/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/error.h"
#include "gpu/gpuContext.h"
#include "gpu/vkResult.h"
#include "ui/font.h"
#include "ui/icons.h"
#include "ui/pixelScale.h"

namespace kelvo::ui {
namespace {

VkVertexInputAttributeDescription attribute(uint32_t location, VkFormat format, uint32_t offset) {
  return {location, 0, format, offset};
}

constexpr VkFormat kFloat = VK_FORMAT_R32_SFLOAT;
constexpr VkFormat kVec2 = VK_FORMAT_R32G32_SFLOAT;
constexpr VkFormat kVec4 = VK_FORMAT_R32G32B32A32_SFLOAT;

// The push block of the circles: viewport, radius, ring value, colour.
struct CirclePush {
  vec2 viewport;
  float radius;
  float ring;
  vec4 colour;
};
static_assert(sizeof(CirclePush) == 32);

}  // namespace

Canvas::Canvas(GpuContext& context, const Font& font) : CanvasRecorder(font), context_(context) {
  if (!context.renderPass()) throw error_t("canvas needs the context's render pass");
  try {
    uploadFont();
    uploadIcons();
    createDescriptors();
    createPipelines();
  } catch (...) {
    destroy();
    throw;
  }
}

Canvas::~Canvas() {
  context_.waitIdle();
  destroy();
}

void Canvas::destroy() {
  for (auto& kind : slots_) {
    for (GpuBuffer& slot : kind) slot.release();
  }
  for (CanvasPipeline& pipeline : pipelines_) pipeline.release();
  descriptorPool_.reset();
  setLayout_.reset();
  descriptorSet_ = VK_NULL_HANDLE;
  fontAtlas_.release();
  iconAtlas_.release();
}

void Canvas::uploadFont() {
  const Font& f = font();
  fontAtlas_ = Texture(context_, VK_FORMAT_R8_UNORM, static_cast<uint32_t>(f.atlasWidth()),
                       static_cast<uint32_t>(f.atlasHeight()), f.atlasPixels().data(), f.atlasPixels().size(),
                       VK_FILTER_LINEAR);
}

void Canvas::uploadIcons() {
  std::vector<unsigned char> pixels;
  int width = 0, height = 0;
  Icons::instance().build(pixels, width, height);
  iconAtlas_ = Texture(context_, VK_FORMAT_R8G8B8A8_UNORM, static_cast<uint32_t>(width),
                       static_cast<uint32_t>(height), pixels.data(), pixels.size(), VK_FILTER_NEAREST);
}

void Canvas::createDescriptors() {
  const VkDevice device = context_.device();
  VkDescriptorSetLayoutBinding bindings[2]{};
  for (uint32_t i = 0; i < 2; ++i) {
    bindings[i].binding = i;
    bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  }
  VkDescriptorSetLayoutCreateInfo layoutInfo{};
  layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  layoutInfo.bindingCount = 2;
  layoutInfo.pBindings = bindings;
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  vkCheck(vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &setLayout), "vkCreateDescriptorSetLayout");
  setLayout_ = OwnedSetLayout(device, setLayout);

  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2};
  VkDescriptorPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  poolInfo.maxSets = 1;
  poolInfo.poolSizeCount = 1;
  poolInfo.pPoolSizes = &size;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  vkCheck(vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool), "vkCreateDescriptorPool");
  descriptorPool_ = OwnedDescriptorPool(device, pool);

  VkDescriptorSetAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  allocate.descriptorPool = descriptorPool_.get();
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = setLayout_.address();
  vkCheck(vkAllocateDescriptorSets(device, &allocate, &descriptorSet_), "vkAllocateDescriptorSets");

  const VkDescriptorImageInfo images[2] = {
      {fontAtlas_.sampler(), fontAtlas_.view(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
      {iconAtlas_.sampler(), iconAtlas_.view(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
  VkWriteDescriptorSet writes[2]{};
  for (uint32_t i = 0; i < 2; ++i) {
    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[i].dstSet = descriptorSet_;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[i].pImageInfo = &images[i];
  }
  vkUpdateDescriptorSets(device, 2, writes, 0, nullptr);
}

void Canvas::createPipelines() {
  constexpr VkShaderStageFlags vertexStage = VK_SHADER_STAGE_VERTEX_BIT;
  constexpr VkPrimitiveTopology strip = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  constexpr VkVertexInputRate perInstance = VK_VERTEX_INPUT_RATE_INSTANCE;
  pipelines_[kDrawTriangles] = CanvasPipeline(
      context_, "ui", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
      {sizeof(UiVertex), VK_VERTEX_INPUT_RATE_VERTEX,
       {attribute(0, kVec2, 0), attribute(1, kVec2, 8), attribute(2, kVec4, 16), attribute(3, kFloat, 32)}},
      sizeof(vec2), vertexStage, setLayout_.get());
  pipelines_[kDrawCircles] =
      CanvasPipeline(context_, "circles", strip, {sizeof(CircleInstance), perInstance, {attribute(0, kVec2, 0)}},
                     sizeof(CirclePush), vertexStage | VK_SHADER_STAGE_FRAGMENT_BIT, VK_NULL_HANDLE);
  pipelines_[kDrawRoundedRects] = CanvasPipeline(
      context_, "roundedRects", strip,
      {sizeof(RoundedRectInstance), perInstance,
       {attribute(0, kVec2, 0), attribute(1, kVec2, 8), attribute(2, kVec4, 16), attribute(3, kVec4, 32),
        attribute(4, kVec2, 48), attribute(5, kVec2, 56)}},
      sizeof(vec2), vertexStage, VK_NULL_HANDLE);
  pipelines_[kDrawIndeterminate] = CanvasPipeline(
      context_, "uiIndeterminate", strip,
      {sizeof(IndeterminateInstance), perInstance,
       {attribute(0, kVec2, 0), attribute(1, kVec2, 8), attribute(2, kVec2, 16)}},
      sizeof(vec2), vertexStage, VK_NULL_HANDLE);
  pipelines_[kDrawStrokes] = CanvasPipeline(
      context_, "strokes", strip,
      {sizeof(StrokeInstance), perInstance,
       {attribute(0, kVec2, 0), attribute(1, kVec2, 8), attribute(2, kVec2, 16), attribute(3, kVec2, 24),
        attribute(4, kVec4, 32), attribute(5, kVec4, 48), attribute(6, kVec2, 64)}},
      sizeof(vec2), vertexStage, VK_NULL_HANDLE);
}

void Canvas::ensureSlot(GpuBuffer& slot, uint64_t bytes) {
  if (slot.size() >= bytes) return;
  slot.release();
  slot = createGpuBuffer(context_, std::max(bytes, kMinSlotBytes), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                         VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
}

void Canvas::record(VkCommandBuffer commandBuffer, unsigned frameSlot, unsigned width, unsigned height) {
  closeTris();
  if (width == 0 || height == 0 || draws().empty()) return;
  const unsigned slot = frameSlot < kFrameSlots ? frameSlot : 0;

  auto upload = [&](int kind, const void* data, size_t bytes) {
    if (bytes == 0) return;
    ensureSlot(slots_[kind][slot], bytes);
    std::memcpy(slots_[kind][slot].mapped(), data, bytes);
  };
  upload(kDrawTriangles, vertices().data(), vertices().size() * sizeof(UiVertex));
  upload(kDrawCircles, circles().data(), circles().size() * sizeof(CircleInstance));
  upload(kDrawRoundedRects, roundedRects().data(), roundedRects().size() * sizeof(RoundedRectInstance));
  upload(kDrawIndeterminate, indeterminates().data(), indeterminates().size() * sizeof(IndeterminateInstance));
  upload(kDrawStrokes, strokes().data(), strokes().size() * sizeof(StrokeInstance));

  const VkViewport viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
  vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
  const VkRect2D full{{0, 0}, {width, height}};
  const vec2 points{static_cast<float>(width) / kDevicePixelsPerPoint,
                    static_cast<float>(height) / kDevicePixelsPerPoint};
  const auto w = static_cast<float>(width), h = static_cast<float>(height);

  // State is set only when it changes: on lavapipe every command costs.
  int boundKind = -1;
  VkRect2D boundScissor{{-1, -1}, {0, 0}};
  for (const Draw& draw : draws()) {
    VkRect2D scissor = full;
    if (draw.clip.z >= 0) {
      const float x0 = std::max(std::floor(kDevicePixelsPerPoint * draw.clip.x), 0.0f);
      const float y0 = std::max(std::floor(kDevicePixelsPerPoint * draw.clip.y), 0.0f);
      const float x1 = std::min(std::ceil(kDevicePixelsPerPoint * (draw.clip.x + draw.clip.z)), w);
      const float y1 = std::min(std::ceil(kDevicePixelsPerPoint * (draw.clip.y + draw.clip.w)), h);
      // Written as a negation so that a NaN clip skips too.
      if (!(x0 < x1 && y0 < y1)) continue;
      scissor = {{static_cast<int32_t>(x0), static_cast<int32_t>(y0)},
                 {static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0)}};
    }
    if (scissor.offset.x != boundScissor.offset.x || scissor.offset.y != boundScissor.offset.y ||
        scissor.extent.width != boundScissor.extent.width || scissor.extent.height != boundScissor.extent.height) {
      vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
      boundScissor = scissor;
    }
    const CanvasPipeline& pipeline = pipelines_[draw.kind];
    if (draw.kind != boundKind) {
      vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipeline());
      const VkBuffer buffer = slots_[draw.kind][slot].buffer();
      const VkDeviceSize offset = 0;
      vkCmdBindVertexBuffers(commandBuffer, 0, 1, &buffer, &offset);
      if (draw.kind == kDrawTriangles) {
        vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.layout(), 0, 1,
                                &descriptorSet_, 0, nullptr);
      }
      if (draw.kind != kDrawCircles) {
        vkCmdPushConstants(commandBuffer, pipeline.layout(), pipeline.pushStages(), 0, sizeof points, &points);
      }
      boundKind = draw.kind;
    }
    if (draw.kind == kDrawCircles) {
      const CirclePush push{points, draw.radius, draw.ring, draw.colour};
      vkCmdPushConstants(commandBuffer, pipeline.layout(), pipeline.pushStages(), 0, sizeof push, &push);
    }
    if (draw.kind == kDrawTriangles) {
      vkCmdDraw(commandBuffer, draw.count, 1, draw.first, 0);
    } else {
      vkCmdDraw(commandBuffer, 4, draw.count, 0, draw.first);
    }
  }
}

}  // namespace kelvo::ui

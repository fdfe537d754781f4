// Shader: the graphics path, one quad per draw inside the swapchain's render pass.
#include <algorithm>
#include <cstring>
#include <vector>

#include "gpu/gpuContext.h"
#include "gpu/pipelineCache.h"
#include "gpu/shader.h"
#include "gpu/vkResult.h"

namespace kelvo {

namespace {

// Scissor corners are kept to a range whose integer conversion is defined.
constexpr float kMaxCoordinate = 16777216.0f;

// The block the vertex stage places its quad with: rect, target size, 8 zero bytes.
constexpr uint32_t kPushBlockBytes = 32;

}  // namespace

// Builds the quad pipeline for renderPass and records which pass it belongs to, so later calls
// with the same pass return at once; a null pass leaves everything as it was.
void Shader::ensureGraphics(VkRenderPass renderPass) {
  if (!renderPass || renderPass == renderPass_) return;
  // Dropped before building, so if createGraphics throws, no pipeline for an older pass survives
  // and renderPass_ is null, making the next call try again.
  graphicsPipeline_.reset();
  renderPass_ = VK_NULL_HANDLE;

  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertexModule_.get();
  stages[0].pName = "main";
  stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fragmentModule_.get();
  stages[1].pName = "main";

  VkPipelineVertexInputStateCreateInfo vertexInput{};
  vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  // Four vertices in a strip make the quad; no vertex buffer is described, so vertexInput stays
  // empty.
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState attachment{};
  attachment.blendEnable = VK_FALSE;
  attachment.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blend{};
  blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blend.attachmentCount = 1;
  blend.pAttachments = &attachment;
  // Viewport and scissor are set for each draw, so one pipeline serves any target size and clip.
  const VkDynamicState dynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{};
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamicStates;

  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertexInput;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = program_->pipelineLayout.get();
  info.renderPass = renderPass;
  info.subpass = 0;
  // Created through the device's pipeline cache, which counts it as a hit or a miss.
  const VkPipeline pipeline = context_->pipelineCache().createGraphics(info);
  graphicsPipeline_ = OwnedPipeline(device_, pipeline);
  context_->name(pipeline, name_);
  renderPass_ = renderPass;
}

// Records one quad covering rect, cut to clip and to the target. Draws nothing when the shader is
// not a graphics one, no pipeline exists, or the cut area is empty.
void Shader::draw(VkCommandBuffer commandBuffer, vec4 rect, vec2 targetSize, vec4 clip) {
  if (!graphics_ || !context_) return;
  ensureGraphics(context_->renderPass());
  if (!graphicsPipeline_) return;
  // Written as negations so that NaN draws nothing.
  if (!(rect.z > 0 && rect.w > 0 && targetSize.x > 0 && targetSize.y > 0)) return;

  // The scissor is the intersection of rect, clip and the target, clamped to [0, 2^24]. Example:
  // rect (10.5, 20, 100, 50), clip (0, 0, 1000, 1000) and an 800x600 target give low (10.5, 20)
  // and high (110.5, 70).
  const float lowX = std::clamp(std::max({rect.x, clip.x, 0.0f}), 0.0f, kMaxCoordinate);
  const float lowY = std::clamp(std::max({rect.y, clip.y, 0.0f}), 0.0f, kMaxCoordinate);
  const float highX = std::clamp(std::min({rect.x + rect.z, clip.x + clip.z, targetSize.x}), 0.0f, kMaxCoordinate);
  const float highY = std::clamp(std::min({rect.y + rect.w, clip.y + clip.w, targetSize.y}), 0.0f, kMaxCoordinate);
  if (!(lowX < highX && lowY < highY)) return;
  VkRect2D scissor;
  // The low corner is truncated and the extent measured from the truncated offset, which keeps the
  // right edge: in the example offset x is 10 and extent x is int(110.5 - 10) = 100.
  scissor.offset = {static_cast<int32_t>(lowX), static_cast<int32_t>(lowY)};
  const int32_t extentX = static_cast<int32_t>(highX - static_cast<float>(scissor.offset.x));
  const int32_t extentY = static_cast<int32_t>(highY - static_cast<float>(scissor.offset.y));
  // A sliver narrower than one pixel truncates to a zero extent and is skipped.
  if (extentX <= 0 || extentY <= 0) return;
  scissor.extent = {static_cast<uint32_t>(extentX), static_cast<uint32_t>(extentY)};

  VkDescriptorSet set = VK_NULL_HANDLE;
  // A descriptor set is taken from the frame's sets only when the program declares bindings.
  if (!bindings_.empty()) {
    set = context_->allocateFrameSet(program_->setLayout.get());
    writeSet(set);
  }

  const VkViewport viewport{0.0f, 0.0f, targetSize.x, targetSize.y, 0.0f, 1.0f};
  vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
  vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
  vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, graphicsPipeline_.get());
  if (set) {
    vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, program_->pipelineLayout.get(), 0, 1, &set, 0,
                            nullptr);
  }
  const uint32_t pushConstantSize = program_->pushConstantSize;
  // Written only when the program declares a block: six floats (24 bytes) at offset 0, the rect
  // and then the target size.
  if (pushConstantSize != 0) {
    // A push block larger than ours reads zeros past it rather than past our data.
    std::vector<uint8_t> block(std::max(pushConstantSize, kPushBlockBytes), 0);
    const float values[6] = {rect.x, rect.y, rect.z, rect.w, targetSize.x, targetSize.y};
    std::memcpy(block.data(), values, sizeof(values));
    // Only pushConstantSize bytes are sent: a 16-byte block receives just the rect, while a
    // 48-byte one gets the six floats and zeros after them.
    vkCmdPushConstants(commandBuffer, program_->pipelineLayout.get(), program_->pushConstantStages, 0,
                       pushConstantSize, block.data());
  }
  // Four vertices, one instance: the strip of the quad.
  vkCmdDraw(commandBuffer, 4, 1, 0, 0);
}

}  // namespace kelvo

/*
 * Builds one graphics pipeline for the canvas from a named shader pair. StageModule loads each
 * stage's SPIR-V resource, reflects and validates it, rejects a push block larger than the
 * caller's size and makes a shader module. The constructor then makes the pipeline layout and the
 * pipeline on the context's render pass through its pipeline cache; the modules are locals,
 * destroyed once the pipeline exists. Move assignment and release hand over or drop the owned
 * layout and pipeline.
 */
#include "ui/canvasPipeline.h"

#include <utility>

#include "common/error.h"
#include "gpu/gpuContext.h"
#include "gpu/pipelineCache.h"
#include "gpu/shader.h"
#include "gpu/spirvReflect.h"
#include "gpu/spirvValidate.h"
#include "gpu/vkResult.h"

namespace kelvo::ui {
namespace {

// A checked module of one stage; destroyed with the object.
class StageModule {
public:
  StageModule(VkDevice device, const std::string& shader, const std::string& resource, uint32_t model,
              uint32_t pushBytes)
      : device_(device) {
    // Loads the stage's SPIR-V words from the resource named shader + ".vert" or ".frag".
    const std::vector<uint32_t> words = Shader::spirv(resource);
    const SpirvReflection reflection = reflectSpirv(words.data(), words.size());
    validateSpirv(resource, words.data(), words.size(), reflection, model);
    // A shader may declare a smaller push block than the pipeline's range, never a larger one: a
    // 32-byte range allows a shader reading 16 bytes, not 48.
    if (reflection.pushConstantSize > pushBytes) {
      throw error_t("shader %s: push constants of %u bytes exceed the canvas's %u", shader.c_str(),
                    reflection.pushConstantSize, pushBytes);
    }
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // codeSize is in bytes, four per SPIR-V word.
    info.codeSize = words.size() * sizeof(uint32_t);
    info.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    vkCheck(vkCreateShaderModule(device_, &info, nullptr, &module), "vkCreateShaderModule");
    module_ = OwnedShaderModule(device_, module);
  }
  VkShaderModule get() const { return module_.get(); }

private:
  VkDevice device_;
  OwnedShaderModule module_;
};

}  // namespace

CanvasPipeline::CanvasPipeline(GpuContext& context, const std::string& shader, VkPrimitiveTopology topology,
                               const CanvasVertexLayout& vertices, uint32_t pushBytes, VkShaderStageFlags pushStages,
                               VkDescriptorSetLayout setLayout)
    : device_(context.device()), pushStages_(pushStages), pushBytes_(pushBytes) {
  // Both modules are built before the layout, so a bad shader throws before any pipeline object
  // exists.
  const StageModule vertex(device_, shader, shader + ".vert", kSpirvVertex, pushBytes);
  const StageModule fragment(device_, shader, shader + ".frag", kSpirvFragment, pushBytes);

  {
    // On a failure the owners made so far release what they hold.
    const VkPushConstantRange range{pushStages, 0, pushBytes};
    VkPipelineLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    // A null set layout gives a layout with no sets.
    layoutInfo.setLayoutCount = setLayout ? 1 : 0;
    layoutInfo.pSetLayouts = setLayout ? &setLayout : nullptr;
    // One range from byte 0 to pushBytes for the given stages; vkCmdPushConstants must name the
    // same stages, which is why pushStages is kept.
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &range;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    vkCheck(vkCreatePipelineLayout(device_, &layoutInfo, nullptr, &layout), "vkCreatePipelineLayout");
    layout_ = OwnedPipelineLayout(device_, layout);

    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vertex.get();
    stages[0].pName = "main";
    stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fragment.get();
    stages[1].pName = "main";

    const VkVertexInputBindingDescription binding{0, vertices.stride, vertices.rate};
    VkPipelineVertexInputStateCreateInfo vertexInput{};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    // No attributes: the vertex shader reads its own records.
    vertexInput.vertexBindingDescriptionCount = vertices.attributes.empty() ? 0 : 1;
    // With no attributes the binding count is 0 and the binding pointer is not read; the canvas
    // passes an empty layout and draws from its storage buffer.
    vertexInput.pVertexBindingDescriptions = &binding;
    vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(vertices.attributes.size());
    vertexInput.pVertexAttributeDescriptions = vertices.attributes.data();
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = topology;
    VkPipelineViewportStateCreateInfo viewport{};
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // One viewport and one scissor whose values are dynamic, set at record time by
    // vkCmdSetViewport and vkCmdSetScissor.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // No culling, so a triangle draws whichever way its corners wind.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.blendEnable = VK_TRUE;
    // Color blends by source alpha over the target; alpha adds the source alpha to the target's
    // remaining share, so 0.5 over an opaque 1 stays 1 and 0.5 over 0 gives 0.5.
    attachment.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    attachment.colorBlendOp = VK_BLEND_OP_ADD;
    attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    attachment.alphaBlendOp = VK_BLEND_OP_ADD;
    attachment.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blend{};
    blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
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
    info.layout = layout_.get();
    info.renderPass = context.renderPass();
    // Subpass 0 of the context's render pass; a render pass this pipeline is recorded in must be
    // compatible with it.
    info.subpass = 0;
    // Created through the context's pipeline cache and owned at once, so a later throw releases
    // it.
    const VkPipeline pipeline = context.pipelineCache().createGraphics(info);
    pipeline_ = OwnedPipeline(device_, pipeline);
    // Labels the pipeline with the shader's name.
    context.name(pipeline, shader);
  }
}

CanvasPipeline& CanvasPipeline::operator=(CanvasPipeline&& other) noexcept {
  // Self-move returns early, since release would otherwise destroy what it is about to take.
  if (this == &other) return *this;
  release();
  // Each field is taken with exchange, so the source keeps no device and a zero push range.
  device_ = std::exchange(other.device_, VK_NULL_HANDLE);
  layout_ = std::move(other.layout_);
  pipeline_ = std::move(other.pipeline_);
  pushStages_ = std::exchange(other.pushStages_, 0);
  pushBytes_ = std::exchange(other.pushBytes_, 0);
  return *this;
}

void CanvasPipeline::release() {
  // The pipeline goes before the layout it was created with; device_ is cleared so the object
  // reads as empty.
  pipeline_.reset();
  layout_.reset();
  device_ = VK_NULL_HANDLE;
}

}  // namespace kelvo::ui

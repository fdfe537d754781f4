/*
 * Turns SPIR-V reflection into the Vulkan objects of a ShaderProgram. buildComputeProgram reflects
 * and validates the words and checks them against the device's limits. It then makes a temporary
 * shader module and lets buildProgramLayouts fill bindings, uniforms and the two layouts. It
 * creates the pipeline through the device's pipeline cache and adds buildProgramSampler's sampler
 * when a binding is a combined image sampler. buildProgramLayouts reads pushConstantSize and
 * pushConstantStages already set in the program, so they must be filled before it runs.
 */
#include "gpu/shaderProgram.h"

#include "common/error.h"
#include "gpu/gpuContext.h"
#include "gpu/pipelineCache.h"
#include "gpu/spirvReflect.h"
#include "gpu/spirvValidate.h"
#include "gpu/vkResult.h"

namespace kelvo {

void buildProgramLayouts(GpuContext& context, ShaderProgram& program, const SpirvReflection& reflection,
                         VkShaderStageFlags stage) {
  VkDevice device = context.device();
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(context.physicalDevice(), &properties);
  // Both size limits are checked before any Vulkan object is made, so a shader over them throws
  // with nothing created.
  if (reflection.uniformSize > properties.limits.maxUniformBufferRange) {
    throw error_t("shader %s: uniform block of %u bytes exceeds the device limit", program.name.c_str(),
                  reflection.uniformSize);
  }
  if (program.pushConstantSize > properties.limits.maxPushConstantsSize) {
    throw error_t("shader %s: push constants of %u bytes exceed the device limit", program.name.c_str(),
                  program.pushConstantSize);
  }
  std::vector<VkDescriptorSetLayoutBinding> layoutBindings;
  for (const SpirvResource& resource : reflection.resources) {
    // Each binding is compared with every binding already in the program, including those added
    // earlier in this loop, so a repeated number throws before the set layout exists.
    for (const ShaderProgram::Binding& earlier : program.bindings) {
      if (earlier.binding == resource.binding) {
        throw error_t("shader %s: binding %u is declared twice", program.name.c_str(), resource.binding);
      }
    }
    program.bindings.push_back({resource.name, resource.binding, resource.descriptorType});
    VkDescriptorSetLayoutBinding layoutBinding{};
    layoutBinding.binding = resource.binding;
    layoutBinding.descriptorType = static_cast<VkDescriptorType>(resource.descriptorType);
    // One descriptor per binding, visible only to the given stage.
    layoutBinding.descriptorCount = 1;
    layoutBinding.stageFlags = stage;
    layoutBindings.push_back(layoutBinding);
  }
  for (const SpirvUniform& uniform : reflection.uniforms) {
    program.uniforms.push_back({uniform.name, uniform.offset, uniform.size});
  }
  program.uniformBinding = reflection.uniformBinding;
  program.uniformSize = reflection.uniformSize;

  VkDescriptorSetLayoutCreateInfo setInfo{};
  setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  setInfo.bindingCount = static_cast<uint32_t>(layoutBindings.size());
  setInfo.pBindings = layoutBindings.data();
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  vkCheck(vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout), "vkCreateDescriptorSetLayout");
  program.setLayout = OwnedSetLayout(device, setLayout);
  context.name(setLayout, program.name);

  // The range always starts at offset 0; it is attached only for a nonzero size, since Vulkan does
  // not allow a zero-sized push constant range.
  VkPushConstantRange range{program.pushConstantStages, 0, program.pushConstantSize};
  VkPipelineLayoutCreateInfo layoutInfo{};
  layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layoutInfo.setLayoutCount = 1;
  // The set layout stays owned by the program, so the pipeline layout points at its handle there.
  layoutInfo.pSetLayouts = program.setLayout.address();
  if (program.pushConstantSize != 0) {
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &range;
  }
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  vkCheck(vkCreatePipelineLayout(device, &layoutInfo, nullptr, &pipelineLayout), "vkCreatePipelineLayout");
  program.pipelineLayout = OwnedPipelineLayout(device, pipelineLayout);
  context.name(pipelineLayout, program.name);
}

// Nearest filtering with a single level (maxLod 0) and clamped edges: texels are read as stored,
// and lookups outside [0, 1] repeat the border texel.
void buildProgramSampler(GpuContext& context, ShaderProgram& program) {
  VkSamplerCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  info.magFilter = VK_FILTER_NEAREST;
  info.minFilter = VK_FILTER_NEAREST;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.anisotropyEnable = VK_FALSE;
  info.compareEnable = VK_FALSE;
  info.minLod = 0.0f;
  info.maxLod = 0.0f;
  info.unnormalizedCoordinates = VK_FALSE;
  VkSampler sampler = VK_NULL_HANDLE;
  vkCheck(vkCreateSampler(context.device(), &info, nullptr, &sampler), "vkCreateSampler");
  program.sampler = OwnedSampler(context.device(), sampler);
  context.name(sampler, program.name);
}

ShaderProgram buildComputeProgram(GpuContext& context, const std::string& name,
                                  const std::vector<uint32_t>& words) {
  // The reflection's messages come first for what it checks.
  const SpirvReflection reflection = reflectSpirv(words.data(), words.size());
  validateSpirv(name, words.data(), words.size(), reflection, kSpirvCompute);
  // A compute pipeline layout carries no push-constant range.
  if (reflection.pushConstantSize != 0) {
    throw error_t("shader %s: push constants are for graphics shaders", name.c_str());
  }
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(context.physicalDevice(), &properties);
  const uint32_t* size = reflection.workGroupSize;
  const VkPhysicalDeviceLimits& limits = properties.limits;
  // Each dimension is checked, then their product in 64 bits: a 65536x65536x1 group would wrap to
  // 0 in 32-bit arithmetic and slip under the invocation limit.
  if (size[0] > limits.maxComputeWorkGroupSize[0] || size[1] > limits.maxComputeWorkGroupSize[1] ||
      size[2] > limits.maxComputeWorkGroupSize[2] ||
      uint64_t{size[0]} * size[1] * size[2] > limits.maxComputeWorkGroupInvocations) {
    throw error_t("shader %s: work group of %ux%ux%u exceeds the device limit", name.c_str(), size[0], size[1],
                  size[2]);
  }

  ShaderProgram program;
  program.name = name;
  VkDevice device = context.device();
  VkShaderModuleCreateInfo moduleInfo{};
  moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // codeSize is in bytes, 4 per word.
  moduleInfo.codeSize = words.size() * sizeof(uint32_t);
  moduleInfo.pCode = words.data();
  VkShaderModule rawModule = VK_NULL_HANDLE;
  vkCheck(vkCreateShaderModule(device, &moduleInfo, nullptr, &rawModule), "vkCreateShaderModule");
  // The pipeline keeps what it needs of the module, which goes once it is built.
  const OwnedShaderModule module(device, rawModule);
  context.name(rawModule, name);
  // Bound to the compute stage only; pushConstantSize is still 0 here, so the layout gets no push
  // constant range.
  buildProgramLayouts(context, program, reflection, VK_SHADER_STAGE_COMPUTE_BIT);

  VkComputePipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  // Any pass may be dispatched in chunks with a base work group.
  info.flags = VK_PIPELINE_CREATE_DISPATCH_BASE_BIT;
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = module.get();
  info.stage.pName = "main";
  info.layout = program.pipelineLayout.get();
  // Created through the device's pipeline cache, which records a hit or a miss for it.
  program.pipeline = OwnedPipeline(device, context.pipelineCache().createCompute(info));
  context.name(program.pipeline.get(), name);

  // One sampler serves every combined image sampler of the program, so the loop stops at the
  // first.
  for (const ShaderProgram::Binding& binding : program.bindings) {
    if (binding.type == kDescriptorCombinedImageSampler) {
      buildProgramSampler(context, program);
      break;
    }
  }
  return program;
}

}  // namespace kelvo

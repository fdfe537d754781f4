#include "gpu/shader.h"

#include <cstring>

#include "common/error.h"
#include "common/platform.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/spirvReflect.h"
#include "gpu/spirvValidate.h"
#include "gpu/vkResult.h"

namespace kelvo {

std::shared_ptr<Shader> Shader::create(GpuContext& context, const std::string& name) {
  return std::make_shared<Shader>(Token{}, context, name);
}

// A failed construction leaves nothing behind: the owners made so far go with it.
Shader::Shader(Token, GpuContext& context, const std::string& name)
    : name_(name), context_(&context), device_(context.device()) {
  if (resourceExists((name + ".vert").c_str())) {
    initGraphics(name);
  } else {
    initCompute(name);
  }
}

// The GPU may still run work recorded with this shader: wait, then the members go.
Shader::~Shader() {
  if (device_) context_->waitIdle();
}

std::vector<uint32_t> Shader::spirv(const std::string& name) {
  const std::vector<uint8_t> bytes = loadResource(name.c_str());
  if (bytes.size() < 20 || bytes.size() % 4 != 0) throw error_t("shader resource %s is invalid", name.c_str());
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

namespace {

// Reflects, then validates: the reflection's messages come first for what it checks.
SpirvReflection inspect(const std::string& resource, const std::vector<uint32_t>& words, uint32_t model) {
  SpirvReflection reflection = reflectSpirv(words.data(), words.size());
  validateSpirv(resource, words.data(), words.size(), reflection, model);
  return reflection;
}

}  // namespace

OwnedShaderModule Shader::createModule(const std::vector<uint32_t>& words, const std::string& resource) {
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  info.codeSize = words.size() * sizeof(uint32_t);
  info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  vkCheck(vkCreateShaderModule(device_, &info, nullptr, &module), "vkCreateShaderModule");
  context_->name(module, resource);
  return OwnedShaderModule(device_, module);
}

void Shader::createSampler() {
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
  vkCheck(vkCreateSampler(device_, &info, nullptr, &sampler), "vkCreateSampler");
  sampler_ = OwnedSampler(device_, sampler);
  context_->name(sampler, name_);
}

// The bindings and uniforms of the module, its set layout and the pipeline layout
// (with the push-constant range when there is one).
void Shader::createLayouts(const SpirvReflection& reflection, VkShaderStageFlags stage) {
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(context_->physicalDevice(), &properties);
  if (reflection.uniformSize > properties.limits.maxUniformBufferRange) {
    throw error_t("shader %s: uniform block of %u bytes exceeds the device limit", name_.c_str(),
                  reflection.uniformSize);
  }
  if (pushConstantSize_ > properties.limits.maxPushConstantsSize) {
    throw error_t("shader %s: push constants of %u bytes exceed the device limit", name_.c_str(),
                  pushConstantSize_);
  }
  std::vector<VkDescriptorSetLayoutBinding> layoutBindings;
  for (const SpirvResource& resource : reflection.resources) {
    for (const Binding& earlier : bindings_) {
      if (earlier.binding == resource.binding) {
        throw error_t("shader %s: binding %u is declared twice", name_.c_str(), resource.binding);
      }
    }
    Binding binding;
    binding.name = resource.name;
    binding.binding = resource.binding;
    binding.type = resource.descriptorType;
    bindings_.push_back(std::move(binding));
    VkDescriptorSetLayoutBinding layoutBinding{};
    layoutBinding.binding = resource.binding;
    layoutBinding.descriptorType = static_cast<VkDescriptorType>(resource.descriptorType);
    layoutBinding.descriptorCount = 1;
    layoutBinding.stageFlags = stage;
    layoutBindings.push_back(layoutBinding);
  }
  for (const SpirvUniform& uniform : reflection.uniforms) {
    uniforms_.push_back({uniform.name, uniform.offset, uniform.size});
  }

  VkDescriptorSetLayoutCreateInfo setInfo{};
  setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  setInfo.bindingCount = static_cast<uint32_t>(layoutBindings.size());
  setInfo.pBindings = layoutBindings.data();
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  vkCheck(vkCreateDescriptorSetLayout(device_, &setInfo, nullptr, &setLayout), "vkCreateDescriptorSetLayout");
  setLayout_ = OwnedSetLayout(device_, setLayout);
  context_->name(setLayout, name_);

  VkPushConstantRange range{pushConstantStages_, 0, pushConstantSize_};
  VkPipelineLayoutCreateInfo layoutInfo{};
  layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layoutInfo.setLayoutCount = 1;
  layoutInfo.pSetLayouts = setLayout_.address();
  if (pushConstantSize_ != 0) {
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &range;
  }
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  vkCheck(vkCreatePipelineLayout(device_, &layoutInfo, nullptr, &pipelineLayout), "vkCreatePipelineLayout");
  pipelineLayout_ = OwnedPipelineLayout(device_, pipelineLayout);
  context_->name(pipelineLayout, name_);
}

void Shader::createUniformBuffer(const SpirvReflection& reflection) {
  if (reflection.uniformSize == 0) return;
  uniformBuffer_ = createGpuBuffer(*context_, reflection.uniformSize, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                                   VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  std::memset(uniformBuffer_.mapped(), 0, reflection.uniformSize);
  context_->name(uniformBuffer_.buffer(), name_ + " uniforms");
  for (Binding& binding : bindings_) {
    if (static_cast<int64_t>(binding.binding) == reflection.uniformBinding) {
      binding.buffer = uniformBuffer_.buffer();
      binding.offset = 0;
      binding.range = reflection.uniformSize;
    }
  }
}

void Shader::initCompute(const std::string& name) {
  const std::vector<uint32_t> words = spirv(name);
  const SpirvReflection reflection = inspect(name, words, kSpirvCompute);
  // A compute pipeline layout carries no push-constant range.
  if (reflection.pushConstantSize != 0) {
    throw error_t("shader %s: push constants are for graphics shaders", name_.c_str());
  }
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(context_->physicalDevice(), &properties);
  const uint32_t* size = reflection.workGroupSize;
  const VkPhysicalDeviceLimits& limits = properties.limits;
  if (size[0] > limits.maxComputeWorkGroupSize[0] || size[1] > limits.maxComputeWorkGroupSize[1] ||
      size[2] > limits.maxComputeWorkGroupSize[2] ||
      uint64_t{size[0]} * size[1] * size[2] > limits.maxComputeWorkGroupInvocations) {
    throw error_t("shader %s: work group of %ux%ux%u exceeds the device limit", name_.c_str(), size[0], size[1],
                  size[2]);
  }
  computeModule_ = createModule(words, name);
  createLayouts(reflection, VK_SHADER_STAGE_COMPUTE_BIT);

  VkComputePipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  // Any pass may be dispatched in chunks with a base work group.
  info.flags = VK_PIPELINE_CREATE_DISPATCH_BASE_BIT;
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = computeModule_.get();
  info.stage.pName = "main";
  info.layout = pipelineLayout_.get();
  VkPipeline pipeline = VK_NULL_HANDLE;
  vkCheck(vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline),
          "vkCreateComputePipelines");
  pipeline_ = OwnedPipeline(device_, pipeline);
  context_->name(pipeline, name_);

  for (const Binding& binding : bindings_) {
    if (binding.type == kDescriptorCombinedImageSampler) {
      createSampler();
      break;
    }
  }
  createUniformBuffer(reflection);
}

void Shader::initGraphics(const std::string& name) {
  graphics_ = true;
  const std::string vertexName = name + ".vert";
  const std::string fragmentName = name + ".frag";
  const std::vector<uint32_t> vertexWords = spirv(vertexName);
  const std::vector<uint32_t> fragmentWords = spirv(fragmentName);
  const SpirvReflection vertex = inspect(vertexName, vertexWords, kSpirvVertex);
  const SpirvReflection fragment = inspect(fragmentName, fragmentWords, kSpirvFragment);

  pushConstantSize_ = std::max(vertex.pushConstantSize, fragment.pushConstantSize);
  if (vertex.pushConstantSize != 0) pushConstantStages_ |= VK_SHADER_STAGE_VERTEX_BIT;
  if (fragment.pushConstantSize != 0) pushConstantStages_ |= VK_SHADER_STAGE_FRAGMENT_BIT;

  vertexModule_ = createModule(vertexWords, vertexName);
  fragmentModule_ = createModule(fragmentWords, fragmentName);
  createSampler();
  createLayouts(fragment, VK_SHADER_STAGE_FRAGMENT_BIT);
  createUniformBuffer(fragment);
}

// ---- binding by name

Shader::Binding* Shader::bindingNamed(std::string_view name) {
  for (Binding& binding : bindings_) {
    if (binding.name == name) return &binding;
  }
  return nullptr;
}

const Shader::Binding* Shader::findBinding(std::string_view name) const {
  for (const Binding& binding : bindings_) {
    if (binding.name == name) return &binding;
  }
  return nullptr;
}

void Shader::uniform(std::string_view name, int value) { setUniform(name, &value, 4); }
void Shader::uniform(std::string_view name, float value) { setUniform(name, &value, 4); }
void Shader::uniform(std::string_view name, vec2 value) { setUniform(name, &value, 8); }
void Shader::uniform(std::string_view name, vec3 value) { setUniform(name, &value, 12); }
void Shader::uniform(std::string_view name, vec4 value) { setUniform(name, &value, 16); }

void Shader::setUniform(std::string_view name, const void* data, uint32_t size) {
  for (const Uniform& uniform : uniforms_) {
    if (uniform.name != name) continue;
    if (size != uniform.size) {
      throw error_t("shader %s: uniform %s is %u bytes", name_.c_str(), uniform.name.c_str(), uniform.size);
    }
    // The reflection sizes the block to hold every member, so this stays inside it.
    std::memcpy(static_cast<uint8_t*>(uniformBuffer_.mapped()) + uniform.offset, data, size);
    return;
  }
  throw error_t("shader %s: no uniform %s", name_.c_str(), std::string(name).c_str());
}

void Shader::buffer(std::string_view name, VkBuffer buffer, uint64_t offset, uint64_t size) {
  Binding* binding = bindingNamed(name);
  if (!binding) throw error_t("shader %s: no buffer %s", name_.c_str(), std::string(name).c_str());
  if (!isBufferDescriptor(binding->type)) {
    throw error_t("shader %s: %s is not a buffer", name_.c_str(), binding->name.c_str());
  }
  binding->buffer = buffer;
  binding->offset = offset;
  binding->range = size == 0 ? VK_WHOLE_SIZE : size;
}

void Shader::image(std::string_view name, VkImageView view) {
  Binding* binding = bindingNamed(name);
  if (!binding) throw error_t("shader %s: no image %s", name_.c_str(), std::string(name).c_str());
  if (!isImageDescriptor(binding->type)) {
    throw error_t("shader %s: %s is not an image", name_.c_str(), binding->name.c_str());
  }
  binding->view = view;
}

void Shader::writeSet(VkDescriptorSet set) const {
  std::vector<VkDescriptorImageInfo> images;
  std::vector<VkDescriptorBufferInfo> buffers;
  std::vector<VkWriteDescriptorSet> writes;
  // Reserved up front: the writes point into these vectors.
  images.reserve(bindings_.size());
  buffers.reserve(bindings_.size());
  for (const Binding& binding : bindings_) {
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.dstBinding = binding.binding;
    write.descriptorCount = 1;
    write.descriptorType = static_cast<VkDescriptorType>(binding.type);
    if (isImageDescriptor(binding.type)) {
      if (!binding.view) throw error_t("shader %s: image %s is not set", name_.c_str(), binding.name.c_str());
      VkSampler sampler = binding.type == kDescriptorCombinedImageSampler ? sampler_.get() : VK_NULL_HANDLE;
      images.push_back({sampler, binding.view, VK_IMAGE_LAYOUT_GENERAL});
      write.pImageInfo = &images.back();
    } else if (isBufferDescriptor(binding.type)) {
      if (!binding.buffer) throw error_t("shader %s: buffer %s is not set", name_.c_str(), binding.name.c_str());
      buffers.push_back({binding.buffer, binding.offset, binding.range});
      write.pBufferInfo = &buffers.back();
    } else {
      throw error_t("shader %s: %s is not bound", name_.c_str(), binding.name.c_str());
    }
    writes.push_back(write);
  }
  vkUpdateDescriptorSets(device_, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
}

// ---- compute

void Shader::bind(VkCommandBuffer commandBuffer) {
  if (graphics_) throw error_t("shader %s is not a compute shader", name_.c_str());
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (!bindings_.empty()) {
    GpuBatch* batch = GpuBatch::recording();
    if (!batch) throw error_t("shader %s is bound outside a gpu batch", name_.c_str());
    set = batch->allocateSet(setLayout_.get());
    writeSet(set);
  }
  VkMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_SHADER_READ_BIT;
  vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1,
                       &barrier, 0, nullptr, 0, nullptr);
  vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_.get());
  if (set) {
    vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout_.get(), 0, 1, &set, 0,
                            nullptr);
  }
}

void Shader::dispatch(VkCommandBuffer commandBuffer, uint32_t x, uint32_t y, uint32_t z) {
  vkCmdDispatch(commandBuffer, x, y, z);
}

void Shader::dispatchBase(VkCommandBuffer commandBuffer, uint32_t baseX, uint32_t baseY, uint32_t baseZ,
                          uint32_t x, uint32_t y, uint32_t z) {
  vkCmdDispatchBase(commandBuffer, baseX, baseY, baseZ, x, y, z);
}

}  // namespace kelvo

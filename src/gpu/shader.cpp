/*
 * Wraps one shader resource, either as a compute program from the context's pipeline registry or
 * as a vertex and fragment module pair with a program built here. Construction then copies the
 * program's declared bindings, and when the program has a uniform block it makes a zeroed
 * host-visible uniform buffer and points that binding at it. Setting a uniform writes the mapped
 * buffer directly, while buffers and images set by name only fill the binding records. bind,
 * inside a recording GpuBatch, turns the records into a fresh descriptor set through writeSet and
 * binds the compute pipeline. Destruction waits for the device to go idle.
 */
#include "gpu/shader.h"

#include <algorithm>
#include <cstring>

#include "common/error.h"
#include "common/platform.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/pipelineRegistry.h"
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
  // A resource named with ".vert" marks a graphics shader, which also needs the ".frag" one;
  // otherwise the bare name holds a compute shader's SPIR-V.
  if (resourceExists((name + ".vert").c_str())) {
    initGraphics(name);
  } else {
    program_ = context.pipelines().compute(name, spirv(name));
  }
  takeBindings();
}

// The GPU may still run work recorded with this shader: wait, then the members go.
Shader::~Shader() {
  // Waits only when a device was taken; the members' destructors then free the modules and uniform
  // buffer that pending work may still use.
  if (device_) context_->waitIdle();
}

std::vector<uint32_t> Shader::spirv(const std::string& name) {
  const std::vector<uint8_t> bytes = loadResource(name.c_str());
  // SPIR-V is a stream of 32-bit words with a five-word header, so fewer than 20 bytes, or a
  // length not a multiple of 4, cannot be a module.
  if (bytes.size() < 20 || bytes.size() % 4 != 0) throw error_t("shader resource %s is invalid", name.c_str());
  std::vector<uint32_t> words(bytes.size() / 4);
  // The bytes are copied rather than cast, since the byte vector need not be aligned for uint32_t.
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
  // codeSize is in bytes, so the word count is scaled by four.
  info.codeSize = words.size() * sizeof(uint32_t);
  info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  vkCheck(vkCreateShaderModule(device_, &info, nullptr, &module), "vkCreateShaderModule");
  context_->name(module, resource);
  return OwnedShaderModule(device_, module);
}

void Shader::takeBindings() {
  for (const ShaderProgram::Binding& declared : program_->bindings) {
    Binding binding;
    binding.name = declared.name;
    binding.binding = declared.binding;
    binding.type = declared.type;
    bindings_.push_back(std::move(binding));
  }
  // Without a uniform block there is no buffer, and every binding stays unset until the caller
  // supplies it.
  if (program_->uniformSize == 0) return;
  uniformBuffer_ = createGpuBuffer(*context_, program_->uniformSize, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                                   VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  // Zeroed so that uniforms never set read as zero rather than whatever the mapping held.
  std::memset(uniformBuffer_.mapped(), 0, program_->uniformSize);
  context_->name(uniformBuffer_.buffer(), name_ + " uniforms");
  for (Binding& binding : bindings_) {
    // The cast allows the comparison with the signed uniformBinding; a negative value matches no
    // binding.
    if (static_cast<int64_t>(binding.binding) == program_->uniformBinding) {
      binding.buffer = uniformBuffer_.buffer();
      binding.offset = 0;
      binding.range = program_->uniformSize;
    }
  }
}

void Shader::initGraphics(const std::string& name) {
  graphics_ = true;
  const std::string vertexName = name + ".vert";
  const std::string fragmentName = name + ".frag";
  const std::vector<uint32_t> vertexWords = spirv(vertexName);
  const std::vector<uint32_t> fragmentWords = spirv(fragmentName);
  const SpirvReflection vertex = inspect(vertexName, vertexWords, kSpirvVertex);
  const SpirvReflection fragment = inspect(fragmentName, fragmentWords, kSpirvFragment);

  auto program = std::make_shared<ShaderProgram>();
  program->name = name;
  // One push-constant range serves both stages, sized for the larger; for example, 16 and 64 bytes
  // give 64, with both stage bits set.
  program->pushConstantSize = std::max(vertex.pushConstantSize, fragment.pushConstantSize);
  if (vertex.pushConstantSize != 0) program->pushConstantStages |= VK_SHADER_STAGE_VERTEX_BIT;
  if (fragment.pushConstantSize != 0) program->pushConstantStages |= VK_SHADER_STAGE_FRAGMENT_BIT;

  vertexModule_ = createModule(vertexWords, vertexName);
  fragmentModule_ = createModule(fragmentWords, fragmentName);
  buildProgramSampler(*context_, *program);
  // The descriptor layouts come from the fragment stage's reflection alone.
  buildProgramLayouts(*context_, *program, fragment, VK_SHADER_STAGE_FRAGMENT_BIT);
  program_ = std::move(program);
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

// Each size passed is the value type's byte size, which setUniform checks against the reflected
// member's size.
void Shader::uniform(std::string_view name, int value) { setUniform(name, &value, 4); }
void Shader::uniform(std::string_view name, float value) { setUniform(name, &value, 4); }
void Shader::uniform(std::string_view name, vec2 value) { setUniform(name, &value, 8); }
void Shader::uniform(std::string_view name, vec3 value) { setUniform(name, &value, 12); }
void Shader::uniform(std::string_view name, vec4 value) { setUniform(name, &value, 16); }

void Shader::setUniform(std::string_view name, const void* data, uint32_t size) {
  for (const Uniform& uniform : program_->uniforms) {
    if (uniform.name != name) continue;
    // A size mismatch, such as a float written to a vec2 member (4 against 8 bytes), throws rather
    // than writing part of the member.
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
  // A size of zero binds the rest of the buffer from offset.
  binding->range = size == 0 ? VK_WHOLE_SIZE : size;
}

void Shader::image(std::string_view name, VkImageView view) {
  Binding* binding = bindingNamed(name);
  if (!binding) throw error_t("shader %s: no image %s", name_.c_str(), std::string(name).c_str());
  if (!isImageDescriptor(binding->type)) {
    throw error_t("shader %s: %s is not an image", name_.c_str(), binding->name.c_str());
  }
  // The view is only stored here; it reaches the GPU at the next writeSet.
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
      // Only combined image samplers get the program's sampler; other image types pass a null one.
      VkSampler sampler = binding.type == kDescriptorCombinedImageSampler ? program_->sampler.get() : VK_NULL_HANDLE;
      // Every image is described as in the general layout, so views must be in that layout when
      // the work runs.
      images.push_back({sampler, binding.view, VK_IMAGE_LAYOUT_GENERAL});
      write.pImageInfo = &images.back();
    } else if (isBufferDescriptor(binding.type)) {
      if (!binding.buffer) throw error_t("shader %s: buffer %s is not set", name_.c_str(), binding.name.c_str());
      buffers.push_back({binding.buffer, binding.offset, binding.range});
      write.pBufferInfo = &buffers.back();
    } else {
      // A binding that is neither an image type nor a buffer type cannot be written, so the whole
      // set fails.
      throw error_t("shader %s: %s is not bound", name_.c_str(), binding.name.c_str());
    }
    writes.push_back(write);
  }
  // All writes go in one call, so nothing is written when any binding threw above.
  vkUpdateDescriptorSets(device_, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
}

// ---- compute

void Shader::bind(VkCommandBuffer commandBuffer) {
  // Only compute shaders bind here.
  if (graphics_) throw error_t("shader %s is not a compute shader", name_.c_str());
  VkDescriptorSet set = VK_NULL_HANDLE;
  // A shader without bindings needs no set, and so needs no batch.
  if (!bindings_.empty()) {
    GpuBatch* batch = GpuBatch::recording();
    if (!batch) throw error_t("shader %s is bound outside a gpu batch", name_.c_str());
    // Each bind takes a fresh set from the recording batch and writes the current records into it,
    // so later changes to the records do not reach sets already written.
    set = batch->allocateSet(program_->setLayout.get());
    writeSet(set);
  }
  // Makes host writes, such as uniform values set before recording, visible to the compute
  // shader's uniform and storage reads.
  VkMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_SHADER_READ_BIT;
  vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1,
                       &barrier, 0, nullptr, 0, nullptr);
  vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, program_->pipeline.get());
  if (set) {
    vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, program_->pipelineLayout.get(), 0, 1, &set, 0,
                            nullptr);
  }
}

// The counts are workgroups, not invocations.
void Shader::dispatch(VkCommandBuffer commandBuffer, uint32_t x, uint32_t y, uint32_t z) {
  vkCmdDispatch(commandBuffer, x, y, z);
}

void Shader::dispatchBase(VkCommandBuffer commandBuffer, uint32_t baseX, uint32_t baseY, uint32_t baseZ,
                          uint32_t x, uint32_t y, uint32_t z) {
  vkCmdDispatchBase(commandBuffer, baseX, baseY, baseZ, x, y, z);
}

void Shader::dispatchIndirect(VkCommandBuffer commandBuffer, VkBuffer counts, uint64_t offset) {
  // The GPU reads the workgroup counts from counts at offset, as a VkDispatchIndirectCommand.
  vkCmdDispatchIndirect(commandBuffer, counts, offset);
}

}  // namespace kelvo

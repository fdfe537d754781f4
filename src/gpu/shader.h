#pragma once
// Shader: a Vulkan pipeline built from named SPIR-V resources, with everything it
// binds addressed by the names the shader declares. A compute shader is the resource
// of its bare name; a graphics shader the pair "<name>.vert" / "<name>.frag", whose
// pipeline is built for a render pass on first draw.
//
// What depends only on the SPIR-V (layouts, sampler, and a compute shader's pipeline)
// is a ShaderProgram: compute shaders of one resource share theirs through the
// device's PipelineRegistry, a graphics shader owns its own with its modules and
// pipeline. Each shader owns its bindings and its mapped uniform buffer (when the
// shader has a uniform block), named after the shader; the bindings hold borrowed
// buffers and views, which must outlive every batch recorded with them. No lock: one
// thread at a time binds, sets uniforms and records; the compute path records on the
// thread whose GpuBatch is recording.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/vecmath.h"
#include "gpu/gpuBuffer.h"
#include "gpu/shaderProgram.h"
#include "gpu/vkOwner.h"

namespace kelvo {

class GpuContext;

class Shader {
public:
  // One descriptor of set 0 and what is bound to it. A buffer range of 0 means the
  // whole buffer.
  struct Binding {
    std::string name;
    uint32_t binding = 0;
    uint32_t type = 0;  // a VkDescriptorType: 1-3 images, 6-7 buffers
    VkBuffer buffer = VK_NULL_HANDLE;
    uint64_t offset = 0;
    uint64_t range = 0;
    VkImageView view = VK_NULL_HANDLE;
  };
  using Uniform = ShaderProgram::Uniform;

  // A graphics shader when the resource "<name>.vert" exists, else a compute shader.
  // Throws the resource loader's, the reflection's and the validator's failures and
  // the Vulkan failures; nothing is left behind.
  static std::shared_ptr<Shader> create(GpuContext& context, const std::string& name);

  ~Shader();
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;

  // The resource's words: at least 20 bytes and a multiple of 4, else
  // "shader resource %s is invalid".
  static std::vector<uint32_t> spirv(const std::string& name);

  // Uniform-block members by name; the size must match the member's.
  void uniform(std::string_view name, int value);
  void uniform(std::string_view name, float value);
  void uniform(std::string_view name, vec2 value);
  void uniform(std::string_view name, vec3 value);
  void uniform(std::string_view name, vec4 value);
  void setUniform(std::string_view name, const void* data, uint32_t size);

  const Binding* findBinding(std::string_view name) const;
  // Binds a buffer range (size 0: the whole buffer) or an image view by name.
  void buffer(std::string_view name, VkBuffer buffer, uint64_t offset = 0, uint64_t size = 0);
  void image(std::string_view name, VkImageView view);

  // Compute: host-write barrier, pipeline and (with bindings) a descriptor set from the
  // calling thread's recording batch, bound as set 0.
  void bind(VkCommandBuffer commandBuffer);
  void dispatch(VkCommandBuffer commandBuffer, uint32_t x, uint32_t y, uint32_t z);
  void dispatchBase(VkCommandBuffer commandBuffer, uint32_t baseX, uint32_t baseY, uint32_t baseZ,
                    uint32_t x, uint32_t y, uint32_t z);
  // The group counts a buffer holds at `offset` when the command runs.
  void dispatchIndirect(VkCommandBuffer commandBuffer, VkBuffer counts, uint64_t offset);
  // Writes every binding into the set in one update; an unset binding throws.
  void writeSet(VkDescriptorSet set) const;

  // Graphics: (re)builds the pipeline when the render pass differs from the last one.
  void ensureGraphics(VkRenderPass renderPass);
  // Draws one quad over `rect` (x, y, width, height in target pixels), cut to `clip`
  // and the target; records nothing when that leaves no area. Inside the swapchain's
  // render pass, on the user-interface thread.
  void draw(VkCommandBuffer commandBuffer, vec4 rect, vec2 targetSize, vec4 clip);

  const std::string& name() const { return name_; }
  bool graphics() const { return graphics_; }
  const std::vector<Binding>& bindings() const { return bindings_; }
  const std::vector<Uniform>& uniforms() const { return program_->uniforms; }
  uint32_t pushConstantSize() const { return program_->pushConstantSize; }
  VkPipeline pipeline() const { return graphics_ ? graphicsPipeline_.get() : program_->pipeline.get(); }
  VkPipelineLayout pipelineLayout() const { return program_->pipelineLayout.get(); }
  VkDescriptorSetLayout setLayout() const { return program_->setLayout.get(); }
  const GpuBuffer& uniformBuffer() const { return uniformBuffer_; }

private:
  struct Token {};

public:
  // Use create(); the token keeps construction to it.
  Shader(Token, GpuContext& context, const std::string& name);

private:
  void initGraphics(const std::string& name);
  OwnedShaderModule createModule(const std::vector<uint32_t>& words, const std::string& resource);
  // The bindings from the program's, and the uniform buffer bound to its block.
  void takeBindings();
  Binding* bindingNamed(std::string_view name);

  std::string name_;
  GpuContext* context_;
  VkDevice device_;
  std::shared_ptr<const ShaderProgram> program_;
  OwnedShaderModule vertexModule_;
  OwnedShaderModule fragmentModule_;
  VkRenderPass renderPass_ = VK_NULL_HANDLE;
  OwnedPipeline graphicsPipeline_;
  bool graphics_ = false;
  GpuBuffer uniformBuffer_;
  std::vector<Binding> bindings_;
};

}  // namespace kelvo

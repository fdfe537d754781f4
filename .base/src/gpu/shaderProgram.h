#pragma once
// ShaderProgram: the part of a shader that depends only on its SPIR-V, not on what
// is bound: the bindings and uniforms the reflection found, the sampler, the set and
// pipeline layouts, and for a compute shader its pipeline. Every Shader of one compute
// resource shares one program (PipelineRegistry); a graphics shader owns its own.
// Immutable once built, so any thread may read it; its Vulkan objects go with it, so
// it must be dropped before the device and after the GPU is done with it.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/vkOwner.h"

namespace kelvo {

class GpuContext;
struct SpirvReflection;

struct ShaderProgram {
  // One descriptor of set 0, as declared.
  struct Binding {
    std::string name;
    uint32_t binding = 0;
    uint32_t type = 0;  // a VkDescriptorType: 1-3 images, 6-7 buffers
  };
  // One member of the uniform block.
  struct Uniform {
    std::string name;
    uint32_t offset = 0;
    uint32_t size = 0;
  };

  std::string name;
  std::vector<Binding> bindings;
  std::vector<Uniform> uniforms;
  int32_t uniformBinding = -1;  // -1: no uniform block
  uint32_t uniformSize = 0;
  uint32_t pushConstantSize = 0;
  VkShaderStageFlags pushConstantStages = 0;
  OwnedSampler sampler;
  OwnedSetLayout setLayout;
  OwnedPipelineLayout pipelineLayout;
  OwnedPipeline pipeline;  // compute only; a graphics pipeline depends on the render pass
};

// Fills the program's bindings, uniforms, set layout and pipeline layout from the
// reflection of the module whose resources are bound (with `stage`), with the push
// constant range already set in the program. Throws "shader %s: binding %u is
// declared twice" and the device-limit messages.
void buildProgramLayouts(GpuContext& context, ShaderProgram& program, const SpirvReflection& reflection,
                         VkShaderStageFlags stage);

// The nearest-filtering, clamp-to-edge sampler of combined image samplers.
void buildProgramSampler(GpuContext& context, ShaderProgram& program);

// A compute program from the resource's words: reflection, the checks of
// spirvValidate.h, the device's work-group limits, the layouts and the pipeline
// (through the device's pipeline cache). Nothing is left behind on failure.
ShaderProgram buildComputeProgram(GpuContext& context, const std::string& name,
                                  const std::vector<uint32_t>& words);

}  // namespace kelvo

#pragma once
// SPIR-V reflection: the names, binding numbers and descriptor types of a module's
// resources in set 0, the members of its one uniform block and its push-constant
// size. Host-only and stateless; any thread. Malformed modules throw error_t, never
// read past the words given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo {

// Descriptor types a shader may declare (Vulkan's values).
constexpr uint32_t kDescriptorCombinedImageSampler = 1;
constexpr uint32_t kDescriptorSampledImage = 2;
constexpr uint32_t kDescriptorStorageImage = 3;
constexpr uint32_t kDescriptorUniformBuffer = 6;
constexpr uint32_t kDescriptorStorageBuffer = 7;

inline bool isImageDescriptor(uint32_t type) { return type >= 1 && type <= 3; }
inline bool isBufferDescriptor(uint32_t type) { return type == 6 || type == 7; }

struct SpirvResource {
  std::string name;
  uint32_t binding = 0;
  uint32_t descriptorType = 0;
};

// One member of the uniform block: 4 bytes for a 32-bit scalar, 4 x n for a vector;
// the slot is the room it takes in the block (a vec3 takes 16).
struct SpirvUniform {
  std::string name;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t slot = 0;
};

struct SpirvEntryPoint {
  uint32_t executionModel = 0;  // SPIR-V's: 0 vertex, 4 fragment, 5 compute
  std::string name;
};

struct SpirvReflection {
  std::vector<SpirvResource> resources;  // in module order
  std::vector<SpirvUniform> uniforms;    // in member order
  int32_t uniformBinding = -1;           // -1: no uniform block
  uint32_t uniformSize = 0;              // a multiple of 16
  uint32_t pushConstantSize = 0;         // a multiple of 4
  std::vector<uint32_t> capabilities;    // OpCapability operands, in module order
  std::vector<SpirvEntryPoint> entryPoints;
  // The compute work-group size: the WorkgroupSize built-in when the module has one,
  // else the LocalSize (or LocalSizeId) execution mode; 0 where neither says.
  uint32_t workGroupSize[3] = {0, 0, 0};
};

// Reads what binding by name needs; it does not check that the module is valid
// SPIR-V (spirvValidate.h does). Throws "bad SPIR-V", "truncated SPIR-V", "shader variable is not a pointer",
// "shader descriptor set must be 0", "shader resource '%s' has no binding",
// "shader resource '%s' has an unsupported type", "shader has more than one uniform
// block" or "uniform '%s' is not a float or vector".
SpirvReflection reflectSpirv(const uint32_t* words, size_t count);

}  // namespace kelvo

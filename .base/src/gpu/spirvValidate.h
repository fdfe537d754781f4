#pragma once
// The checks a shader resource passes before Vulkan sees it, so that a corrupt module
// is a clear error rather than undefined driver behaviour: the SPIR-V validator
// (SPIRV-Tools) for the Vulkan 1.2 environment, an entry point "main" of the stage
// the module is loaded for, and only capabilities that need no device feature (the
// device is created with none). The build runs the validator on every shader it
// compiles and lists their SHA-256 in the resource "shaders.validated"; a module with
// its listed digest skips the validator at load (it costs milliseconds per module).
// Stateless but for that list, read once; any thread.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvo {

struct SpirvReflection;

// The build's list of validated modules (resource name and SHA-256 per line).
inline constexpr const char* kValidatedShaders = "shaders.validated";

// SPIR-V execution models of the stages shaders are loaded for.
constexpr uint32_t kSpirvVertex = 0;
constexpr uint32_t kSpirvFragment = 4;
constexpr uint32_t kSpirvCompute = 5;

// Throws error_t "shader %s is not valid SPIR-V: %s" (resource name, the validator's
// first diagnostic), "shader %s has no %s entry point main" (stage name) or
// "shader %s needs capability %u, which the device does not enable".
void validateSpirv(const std::string& resource, const uint32_t* words, size_t count,
                   const SpirvReflection& reflection, uint32_t executionModel);

// Whether the build validated exactly these words as the resource `resource`.
bool validatedAtBuild(const std::string& resource, const uint32_t* words, size_t count);

}  // namespace kelvo

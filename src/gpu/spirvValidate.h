#pragma once
// The SPIR-V validator (SPIRV-Tools) run on every shader resource before Vulkan sees
// it, so a corrupt module is a clear error rather than undefined driver behaviour.
// Stateless; any thread.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvo {

// Throws error_t "shader %s is not valid SPIR-V: %s" (resource name, first diagnostic)
// unless the module is valid SPIR-V for the Vulkan 1.2 environment.
void validateSpirv(const std::string& resource, const uint32_t* words, size_t count);

}  // namespace kelvo

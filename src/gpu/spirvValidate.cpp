/*
 * Runs SPIRV-Tools validation for the Vulkan 1.2 environment and turns the first error-level
 * diagnostic into an error_t that names the resource.
 */
#include "gpu/spirvValidate.h"

#include <spirv-tools/libspirv.hpp>

#include "common/error.h"

namespace kelvo {

void validateSpirv(const std::string& resource, const uint32_t* words, size_t count) {
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_2);
  std::string diagnostic;
  tools.SetMessageConsumer([&diagnostic](spv_message_level_t level, const char*, const spv_position_t&,
                                         const char* message) {
    // Fatal, internal-error and error messages qualify, warnings and lower do not, and only the
    // first one is kept so later messages cannot replace it.
    if (diagnostic.empty() && level <= SPV_MSG_ERROR && message) diagnostic = message;
  });
  if (!tools.Validate(words, count)) {
    if (diagnostic.empty()) diagnostic = "unknown error";
    // Only the first line: the validator appends the disassembled instruction.
    diagnostic = diagnostic.substr(0, diagnostic.find('\n'));
    throw error_t("shader %s is not valid SPIR-V: %s", resource.c_str(), diagnostic.c_str());
  }
}

}  // namespace kelvo

/*
 * Checks a shader module before Vulkan sees it. validatedAtBuild compares the SHA-256 of the words
 * with the build's list, which is read once into a static map, and only when there is no match
 * does runValidator run SPIRV-Tools. validateSpirv then uses a reflection the caller already made
 * to check for a main entry point of the requested stage and for capabilities that need no device
 * feature, throwing error_t on the first failure.
 */
#include "gpu/spirvValidate.h"

#include <spirv-tools/libspirv.hpp>

#include <algorithm>
#include <iterator>
#include <map>
#include <sstream>

#include "common/error.h"
#include "common/platform.h"
#include "common/sha256.h"
#include "gpu/spirvReflect.h"

namespace kelvo {

namespace {

// Capabilities Vulkan grants without a device feature: Matrix, Shader, InputAttachment,
// Sampled1D, Image1D, SampledBuffer, ImageBuffer, ImageQuery, DerivativeControl.
constexpr uint32_t kFeatureFreeCapabilities[] = {0, 1, 40, 43, 44, 46, 47, 50, 51};

const char* stageName(uint32_t executionModel) {
  switch (executionModel) {
    case kSpirvVertex:
      return "vertex";
    case kSpirvFragment:
      return "fragment";
    case kSpirvCompute:
      return "compute";
    default:
      return "unknown";
  }
}

// The SPIRV-Tools validator for the Vulkan 1.2 environment.
void runValidator(const std::string& resource, const uint32_t* words, size_t count) {
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_2);
  std::string diagnostic;
  tools.SetMessageConsumer([&diagnostic](spv_message_level_t level, const char*, const spv_position_t&,
                                         const char* message) {
    // Keeps only the first message at error severity or worse; warnings and info are dropped.
    if (diagnostic.empty() && level <= SPV_MSG_ERROR && message) diagnostic = message;
  });
  if (!tools.Validate(words, count)) {
    if (diagnostic.empty()) diagnostic = "unknown error";
    // Only the first line: the validator appends the disassembled instruction.
    diagnostic = diagnostic.substr(0, diagnostic.find('\n'));
    throw error_t("shader %s is not valid SPIR-V: %s", resource.c_str(), diagnostic.c_str());
  }
}

// The build's list: resource name to the SHA-256 of the module it validated. Read
// once; without the list every module is validated at load.
const std::map<std::string, std::string>& buildDigests() {
  // A function-local static is built once, on the first call, even when several threads call at
  // once; later changes to the resource are never seen.
  static const std::map<std::string, std::string> digests = [] {
    std::map<std::string, std::string> read;
    if (!resourceExists(kValidatedShaders)) return read;
    const std::vector<uint8_t> bytes = loadResource(kValidatedShaders);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string digest, name;
    while (lines >> digest >> name) read[name] = digest;
    return read;
  }();
  return digests;
}

}  // namespace

bool validatedAtBuild(const std::string& resource, const uint32_t* words, size_t count) {
  const auto& digests = buildDigests();
  const auto found = digests.find(resource);
  // The hash covers count x 4 bytes, so a single changed word means the validator runs at load.
  return found != digests.end() && found->second == sha256Hex(words, count * sizeof(uint32_t));
}

void validateSpirv(const std::string& resource, const uint32_t* words, size_t count,
                   const SpirvReflection& reflection, uint32_t executionModel) {
  // A listed module skips only the validator; the checks below always run.
  if (!validatedAtBuild(resource, words, count)) runValidator(resource, words, count);
  const bool hasMain = std::any_of(reflection.entryPoints.begin(), reflection.entryPoints.end(),
                                   [&](const SpirvEntryPoint& entry) {
                                     // Stage and name must both match, so a module whose only main
                                     // is a vertex entry point fails when loaded as a fragment
                                     // shader.
                                     return entry.executionModel == executionModel && entry.name == "main";
                                   });
  if (!hasMain) {
    throw error_t("shader %s has no %s entry point main", resource.c_str(), stageName(executionModel));
  }
  for (uint32_t capability : reflection.capabilities) {
    if (std::find(std::begin(kFeatureFreeCapabilities), std::end(kFeatureFreeCapabilities), capability) ==
        std::end(kFeatureFreeCapabilities)) {
      throw error_t("shader %s needs capability %u, which the device does not enable", resource.c_str(),
                    capability);
    }
  }
}

}  // namespace kelvo

// Feeds arbitrary words to the SPIR-V reflection. It must either throw error_t or
// return a layout the uniform writes can trust: every member inside the block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/error.h"
#include "gpu/spirvReflect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint32_t> words(size / 4);
  if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
  kelvo::SpirvReflection reflection;
  try {
    reflection = kelvo::reflectSpirv(words.data(), words.size());
  } catch (const kelvo::error_t&) {
    return 0;
  }
  bool hasBlock = false;
  for (const kelvo::SpirvResource& resource : reflection.resources) {
    if (resource.descriptorType == kelvo::kDescriptorUniformBuffer) hasBlock = true;
    if (resource.descriptorType < 1 || resource.descriptorType > 7) std::abort();
  }
  if (hasBlock != (reflection.uniformBinding >= 0)) std::abort();
  if (reflection.uniformSize % 16 != 0 || reflection.pushConstantSize % 4 != 0) std::abort();
  for (const kelvo::SpirvUniform& uniform : reflection.uniforms) {
    if (uniform.size == 0 || uint64_t{uniform.offset} + uniform.size > reflection.uniformSize) std::abort();
  }
  return 0;
}

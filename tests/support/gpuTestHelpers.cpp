/*
 * Carries out the shared GPU test helpers. Three of them are guards that change one thing when
 * built and undo it when destroyed: a descriptor set layout, the pool's memory-info source and the
 * context's storage-buffer range. The buffer helpers work in 32-bit words and read mapped memory
 * directly.
 */
#include "gpuTestHelpers.h"

#include <cstring>

#include "gpu/gpuBuffer.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/vkResult.h"

namespace kelvo::test {

StorageImageLayout::StorageImageLayout(GpuContext& context) : device_(context.device()) {
  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  VkDescriptorSetLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  info.bindingCount = 1;
  info.pBindings = &binding;
  vkCheck(vkCreateDescriptorSetLayout(device_, &info, nullptr, &layout_), "vkCreateDescriptorSetLayout");
}

StorageImageLayout::~StorageImageLayout() { vkDestroyDescriptorSetLayout(device_, layout_, nullptr); }

GpuBuffer hostBuffer(GpuContext& context, uint32_t words) {
  GpuBuffer buffer = createGpuBuffer(
      context, uint64_t{words} * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  // Zeroed at creation, so words that no fill reaches read back as 0.
  std::memset(buffer.mapped(), 0, uint64_t{words} * 4);
  return buffer;
}

void recordFill(GpuBatch& batch, const GpuBuffer& buffer, uint32_t first, uint32_t count, uint32_t value) {
  // Word counts become byte offsets in 64 bits, so the multiply cannot wrap: first 3, count 2
  // gives offset 12, size 8.
  batch.fill(buffer.buffer(), uint64_t{first} * 4, uint64_t{count} * 4, value);
}

std::vector<uint32_t> readWords(const GpuBuffer& buffer, uint32_t words) {
  std::vector<uint32_t> result(words);
  // Reads the mapped memory with no flush, which only holds because the memory is host-coherent;
  // the batch must have completed first.
  std::memcpy(result.data(), buffer.mapped(), uint64_t{words} * 4);
  return result;
}

std::vector<float> readBack(Image& image) {
  std::vector<float> pixels(image.bytes() / sizeof(float));
  image.readback(pixels.data());
  return pixels;
}

MemoryPressure::MemoryPressure(ImagePool& pool) : pool_(pool) {
  pool_.setMemoryInfoSource([] {
    GpuMemoryInfo info;
    // A 1 MiB budget against usage equal to the whole heap makes every acquisition see memory as
    // exhausted.
    info.heapSize = 1ull << 40;
    info.budget = 1ull << 20;
    info.usage = 1ull << 40;
    info.known = true;
    return info;
  });
}

MemoryPressure::~MemoryPressure() { pool_.setMemoryInfoSource(nullptr); }

LoweredStorageRange::LoweredStorageRange(GpuContext& context, uint32_t bytes) : context_(context) {
  // The device is idled before the range changes here, and again before 0 brings back the device's
  // own range.
  context_.waitIdle();
  context_.lowerStorageBufferRange(bytes);
}

LoweredStorageRange::~LoweredStorageRange() {
  context_.waitIdle();
  context_.lowerStorageBufferRange(0);
}

}  // namespace kelvo::test

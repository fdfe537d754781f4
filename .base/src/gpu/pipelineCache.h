#pragma once
// PipelineCache: the device's Vulkan pipeline cache, seeded from the file an earlier
// run saved and written back on `save`, so that a driver that keeps compiled pipelines
// in it compiles each pipeline once, not at every start. Every pipeline of the program
// is created through it, and it counts the pipelines the driver reports found in the
// cache (hits) and compiled (misses), through VK_EXT_pipeline_creation_feedback when
// the device has it (without it, every pipeline counts as compiled).
//
// The file is the driver's data behind a 16-byte prefix: the magic "KVPIPEC1" and a
// 64-bit content hash of the data (little-endian). A file that is damaged (short, a
// wrong magic or hash, a Vulkan header out of its bounds), made by another device or
// driver (vendor, device or cache UUID differ) or refused by the driver starts an
// empty cache: it costs compile time, never a failure. Without a path (tests, tools)
// nothing is read or written. Any thread may create pipelines; `save` once, on the
// thread that ends the device.
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/vkOwner.h"

namespace kelvo {

class PipelineCache {
public:
  // What became of the file at open.
  enum class Seed { kNoFile, kLoaded, kRejected };

  // `path` empty: an in-memory cache. `feedback`: the device has
  // VK_EXT_pipeline_creation_feedback enabled.
  PipelineCache(VkPhysicalDevice physicalDevice, VkDevice device, std::string path, bool feedback);
  PipelineCache(const PipelineCache&) = delete;
  PipelineCache& operator=(const PipelineCache&) = delete;

  // Create one pipeline through the cache; a failure throws through vkCheck.
  VkPipeline createCompute(const VkComputePipelineCreateInfo& info);
  VkPipeline createGraphics(const VkGraphicsPipelineCreateInfo& info);

  // Writes the cache to its file when a pipeline was compiled since it was read
  // (a replacing write, the folder made when missing). A failure is logged, never
  // thrown: the next start compiles again.
  void save();

  VkPipelineCache handle() const { return cache_.get(); }
  Seed seed() const { return seed_; }
  uint64_t hits() const { return hits_.load(); }
  uint64_t misses() const { return misses_.load(); }

  // Why a file's bytes cannot seed a cache for the device, or null when they can.
  static const char* rejection(const std::vector<char>& file, const VkPhysicalDeviceProperties& device);
  // The file for the driver's data.
  static std::vector<char> fileBytes(const std::vector<char>& data);

private:
  using OwnedPipelineCache = DeviceOwner<VkPipelineCache, vkDestroyPipelineCache>;

  void count(const VkPipelineCreationFeedback& feedback);

  VkDevice device_;
  std::string path_;
  bool feedback_;
  Seed seed_ = Seed::kNoFile;
  OwnedPipelineCache cache_;
  std::atomic<uint64_t> hits_{0};
  std::atomic<uint64_t> misses_{0};
};

}  // namespace kelvo

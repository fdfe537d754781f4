/*
 * Keeps the device's Vulkan pipeline cache on disk between runs. The constructor reads the file,
 * checks it with rejection (prefix, hash, Vulkan header and device identity), and seeds
 * vkCreatePipelineCache with the bytes after the 16-byte prefix, retrying with an empty cache when
 * the driver refuses them. createCompute and createGraphics create pipelines through that cache
 * and tally hits and misses through count. save reads the driver's data back, wraps it with
 * fileBytes and replaces the file, but only after at least one pipeline was compiled.
 */
#include "gpu/pipelineCache.h"

#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/contentHash.h"
#include "common/fileBytes.h"
#include "common/log.h"
#include "common/replacingFile.h"
#include "gpu/vkResult.h"

namespace kelvo {

namespace {

constexpr char kMagic[8] = {'K', 'V', 'P', 'I', 'P', 'E', 'C', '1'};
// 8 bytes of magic, then the 8-byte hash of everything after the prefix; the driver's data starts
// at byte 16.
constexpr size_t kPrefixBytes = 16;
// Vulkan's header: size, version, vendor id, device id, the cache UUID.
constexpr size_t kVulkanHeaderBytes = 16 + VK_UUID_SIZE;
// Far above what the program's few dozen pipelines need; a larger file is not ours.
constexpr uint64_t kMaxFileBytes = 64 * kMiB;

// Seed 0 on both sides: fileBytes and rejection must hash the same bytes with the same seed, or
// every saved file would read as damaged.
uint64_t dataHash(const char* data, size_t size) { return hashMixBytes(0, std::string_view(data, size)); }

// Reads 4 bytes at any alignment through memcpy, in the machine's byte order, so header fields can
// be read from a char buffer.
uint32_t word(const char* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace

const char* PipelineCache::rejection(const std::vector<char>& file, const VkPhysicalDeviceProperties& device) {
  // Shortest acceptable file: 16 prefix bytes plus the 32-byte Vulkan header (16 fixed bytes and a
  // 16-byte UUID), 48 bytes in all; anything shorter cannot hold the fields read below.
  if (file.size() < kPrefixBytes + kVulkanHeaderBytes) return "too short";
  if (std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) return "not a pipeline cache";
  uint64_t stored;
  std::memcpy(&stored, file.data() + sizeof kMagic, sizeof stored);
  const char* data = file.data() + kPrefixBytes;
  const size_t size = file.size() - kPrefixBytes;
  // The hash covers only the driver's data, not the magic or the stored hash, and is checked
  // before any header field is trusted.
  if (stored != dataHash(data, size)) return "damaged";
  const uint32_t headerSize = word(data);
  // The header's own size field must cover at least the fields compared below and fit inside the
  // data; a value outside that range is reported like a hash mismatch.
  if (headerSize < kVulkanHeaderBytes || headerSize > size) return "damaged";
  if (word(data + 4) != VK_PIPELINE_CACHE_HEADER_VERSION_ONE) return "of another version";
  // Offsets within the Vulkan header: 4 version, 8 vendor id, 12 device id, 16 the cache UUID; all
  // three identities must match the running device.
  if (word(data + 8) != device.vendorID || word(data + 12) != device.deviceID ||
      std::memcmp(data + 16, device.pipelineCacheUUID, VK_UUID_SIZE) != 0) {
    return "made by another device or driver";
  }
  return nullptr;
}

// Builds the form rejection accepts: magic, the hash of data, then data. Empty data gives a
// 16-byte file that rejection later calls too short.
std::vector<char> PipelineCache::fileBytes(const std::vector<char>& data) {
  std::vector<char> file(kPrefixBytes + data.size());
  std::memcpy(file.data(), kMagic, sizeof kMagic);
  const uint64_t hash = dataHash(data.data(), data.size());
  std::memcpy(file.data() + sizeof kMagic, &hash, sizeof hash);
  // Skipped for empty data, whose data() pointer may be null, which memcpy must not receive.
  if (!data.empty()) std::memcpy(file.data() + kPrefixBytes, data.data(), data.size());
  return file;
}

PipelineCache::PipelineCache(VkPhysicalDevice physicalDevice, VkDevice device, std::string path, bool feedback)
    : device_(device), path_(std::move(path)), feedback_(feedback) {
  auto& log = log_file::global();
  std::vector<char> file;
  // An empty path leaves seed_ at kNoFile and creates an empty cache.
  if (!path_.empty()) {
    const FileRead read = readFileBytes(path_, file, cacheFileLimits(kMaxFileBytes));
    if (read == FileRead::kRead) {
      VkPhysicalDeviceProperties properties;
      vkGetPhysicalDeviceProperties(physicalDevice, &properties);
      const char* why = rejection(file, properties);
      seed_ = why ? Seed::kRejected : Seed::kLoaded;
      if (why) log.warning("[gpu] pipeline cache %s ignored: %s", path_.c_str(), why);
    } else if (read != FileRead::kOpenFailed) {
      seed_ = Seed::kRejected;
      log.warning("[gpu] pipeline cache %s ignored: cannot be read", path_.c_str());
    }
  }
  VkPipelineCacheCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
  // Only a checked file seeds the cache, and only its bytes after the prefix; file outlives the
  // create call that reads them.
  if (seed_ == Seed::kLoaded) {
    info.initialDataSize = file.size() - kPrefixBytes;
    info.pInitialData = file.data() + kPrefixBytes;
  }
  VkPipelineCache cache = VK_NULL_HANDLE;
  VkResult result = vkCreatePipelineCache(device_, &info, nullptr, &cache);
  // A refused seed is retried once without initial data, so a file the driver dislikes costs
  // compile time, not a failure; a failed unseeded create goes straight to vkCheck, which throws.
  if (result != VK_SUCCESS && seed_ == Seed::kLoaded) {
    seed_ = Seed::kRejected;
    log.warning("[gpu] pipeline cache %s ignored: the driver refused it", path_.c_str());
    info.initialDataSize = 0;
    info.pInitialData = nullptr;
    result = vkCreatePipelineCache(device_, &info, nullptr, &cache);
  }
  vkCheck(result, "vkCreatePipelineCache");
  cache_ = OwnedPipelineCache(device_, cache);
  if (seed_ == Seed::kLoaded) log.message("[gpu] pipeline cache %s read (%zu bytes)", path_.c_str(), file.size());
}

void PipelineCache::count(const VkPipelineCreationFeedback& feedback) {
  // Both bits are needed, since the hit bit means nothing without the valid bit. With feedback off
  // the flags stay zero, so every pipeline counts as a miss.
  const bool hit = (feedback.flags & VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT) &&
                   (feedback.flags & VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT);
  ++(hit ? hits_ : misses_);
}

VkPipeline PipelineCache::createCompute(const VkComputePipelineCreateInfo& info) {
  // The caller's info is copied so the feedback struct can go in front of its pNext chain without
  // changing the original; the caller's own extensions stay linked behind it.
  VkComputePipelineCreateInfo chained = info;
  VkPipelineCreationFeedback pipeline{};
  VkPipelineCreationFeedback stage{};
  VkPipelineCreationFeedbackCreateInfo feedback{};
  feedback.sType = VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO;
  feedback.pNext = info.pNext;
  feedback.pPipelineCreationFeedback = &pipeline;
  // Feedback for the single compute stage is requested but not read; only the whole-pipeline
  // result is counted.
  feedback.pipelineStageCreationFeedbackCount = 1;
  feedback.pPipelineStageCreationFeedbacks = &stage;
  if (feedback_) chained.pNext = &feedback;
  VkPipeline created = VK_NULL_HANDLE;
  vkCheck(vkCreateComputePipelines(device_, cache_.get(), 1, &chained, nullptr, &created),
          "vkCreateComputePipelines");
  count(pipeline);
  return created;
}

VkPipeline PipelineCache::createGraphics(const VkGraphicsPipelineCreateInfo& info) {
  VkGraphicsPipelineCreateInfo chained = info;
  VkPipelineCreationFeedback pipeline{};
  // One stage feedback slot per shader stage, matching stageCount.
  std::vector<VkPipelineCreationFeedback> stages(info.stageCount);
  VkPipelineCreationFeedbackCreateInfo feedback{};
  feedback.sType = VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO;
  feedback.pNext = info.pNext;
  feedback.pPipelineCreationFeedback = &pipeline;
  feedback.pipelineStageCreationFeedbackCount = info.stageCount;
  feedback.pPipelineStageCreationFeedbacks = stages.data();
  if (feedback_) chained.pNext = &feedback;
  VkPipeline created = VK_NULL_HANDLE;
  vkCheck(vkCreateGraphicsPipelines(device_, cache_.get(), 1, &chained, nullptr, &created),
          "vkCreateGraphicsPipelines");
  count(pipeline);
  return created;
}

void PipelineCache::save() {
  // Nothing is written without a path, or when every pipeline came from the cache, so a run that
  // compiled nothing leaves the file as it was.
  if (path_.empty() || misses_.load() == 0) return;
  auto& log = log_file::global();
  size_t size = 0;
  std::vector<char> data;
  // The cache may grow between the two calls (another thread compiling): ask again.
  VkResult result = VK_INCOMPLETE;
  // Up to three rounds of size query then fetch; a failed size query breaks out with result still
  // VK_INCOMPLETE, which is then logged as not saved.
  for (int attempt = 0; attempt < 3 && result == VK_INCOMPLETE; ++attempt) {
    if (vkGetPipelineCacheData(device_, cache_.get(), &size, nullptr) != VK_SUCCESS) break;
    data.resize(size);
    result = vkGetPipelineCacheData(device_, cache_.get(), &size, data.data());
  }
  if (result != VK_SUCCESS) {
    log.warning("[gpu] pipeline cache not saved: %s", vkErrorString(result) ? vkErrorString(result) : "error");
    return;
  }
  // Trimmed to the size the driver reports having written, which may be less than the buffer.
  data.resize(size);
  std::error_code error;
  // A failure to create the folder is ignored here; it shows up as the replaceFile failure below.
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), error);
  const std::vector<char> file = fileBytes(data);
  if (replaceFile(path_, file.data(), file.size()) != ReplacingFile::kReplaced) {
    log.warning("[gpu] pipeline cache not saved: cannot write %s", path_.c_str());
    return;
  }
  log.message("[gpu] pipeline cache %s saved (%zu bytes; %llu pipelines found in it, %llu compiled)",
              path_.c_str(), file.size(), static_cast<unsigned long long>(hits_.load()),
              static_cast<unsigned long long>(misses_.load()));
}

}  // namespace kelvo

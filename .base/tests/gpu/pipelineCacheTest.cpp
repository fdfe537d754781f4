// The pipeline cache on disk: a second start reads what the first saved and counts
// what the driver found in it; a damaged or foreign file is an empty cache, never a
// failure, and is replaced at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gpu/gpuContext.h"
#include "gpu/pipelineCache.h"
#include "gpu/shader.h"
#include "gpuTestContext.h"
#include "testData.h"

namespace kelvo {
namespace {

std::vector<char> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

VkPhysicalDeviceProperties deviceProperties() {
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(test::gpu().physicalDevice(), &properties);
  return properties;
}

// The driver's data for an empty cache of the test device, as a file.
std::vector<char> validFile() {
  PipelineCache cache(test::gpu().physicalDevice(), test::gpu().device(), "", false);
  size_t size = 0;
  vkGetPipelineCacheData(test::gpu().device(), cache.handle(), &size, nullptr);
  std::vector<char> data(size);
  vkGetPipelineCacheData(test::gpu().device(), cache.handle(), &size, data.data());
  return PipelineCache::fileBytes(data);
}

// Three pipelines, as a start makes them: two compute, one graphics.
void makePipelines(GpuContext& context) {
  auto gain = Shader::create(context, "testGain");
  auto scale = Shader::create(context, "testScale");
  auto rect = Shader::create(context, "testRect");
  rect->ensureGraphics(context.renderPass());
}

TEST(PipelineCache, ASecondStartReadsWhatTheFirstSaved) {
  test::TempDir folder;
  const std::filesystem::path path = folder.path() / "cache" / "pipelines.bin";
  const size_t headerOnly = validFile().size();
  {
    GpuContext first;
    first.setPipelineCacheFile(path.string());
    first.initHeadless();
    EXPECT_EQ(first.pipelineCache().seed(), PipelineCache::Seed::kNoFile);
    makePipelines(first);
    EXPECT_EQ(first.pipelineCache().hits() + first.pipelineCache().misses(), 3u);
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(PipelineCache::rejection(readFile(path), deviceProperties()), nullptr);

  GpuContext second;
  second.setPipelineCacheFile(path.string());
  second.initHeadless();
  EXPECT_EQ(second.pipelineCache().seed(), PipelineCache::Seed::kLoaded);
  makePipelines(second);
  const PipelineCache& cache = second.pipelineCache();
  EXPECT_EQ(cache.hits() + cache.misses(), 3u);
  // A driver that keeps pipelines in its cache (the file holds more than its header)
  // finds every one of them the second time.
  if (readFile(path).size() > headerOnly) {
    EXPECT_EQ(cache.hits(), 3u);
    EXPECT_EQ(cache.misses(), 0u);
  }
}

TEST(PipelineCache, DamagedOrForeignFilesAreRefused) {
  const VkPhysicalDeviceProperties device = deviceProperties();
  // A file with pipeline data behind the header, as a driver that keeps them writes.
  std::vector<char> payload = validFile();
  payload.erase(payload.begin(), payload.begin() + 16);
  payload.resize(payload.size() + 64, 'p');
  const std::vector<char> good = PipelineCache::fileBytes(payload);
  ASSERT_EQ(PipelineCache::rejection(good, device), nullptr);
  // The driver's data, changed, then wrapped again with a matching hash.
  auto rewrapped = [&](size_t offset, uint32_t value) {
    std::vector<char> data(good.begin() + 16, good.end());
    std::memcpy(data.data() + offset, &value, sizeof value);
    return PipelineCache::fileBytes(data);
  };
  struct Case {
    const char* what;
    std::vector<char> file;
    std::string why;
  };
  std::vector<Case> cases = {
      {"empty", {}, "too short"},
      {"cut inside the header", std::vector<char>(good.begin(), good.begin() + 40), "too short"},
      {"another magic", good, "not a pipeline cache"},
      {"a byte of the data changed", good, "damaged"},
      {"a byte cut from the end", std::vector<char>(good.begin(), good.end() - 1), "damaged"},
      {"header longer than the data", rewrapped(0, 4096), "damaged"},
      {"header shorter than Vulkan's", rewrapped(0, 16), "damaged"},
      {"header version 2", rewrapped(4, 2), "of another version"},
      {"another vendor", rewrapped(8, device.vendorID + 1), "made by another device or driver"},
      {"another device", rewrapped(12, device.deviceID + 1), "made by another device or driver"},
      {"another cache UUID", rewrapped(16, 0xdeadbeef), "made by another device or driver"},
  };
  cases[2].file[0] = 'X';
  cases[3].file[good.size() - 1] ^= 0x40;
  for (const Case& c : cases) {
    const char* why = PipelineCache::rejection(c.file, device);
    EXPECT_EQ(why ? std::string(why) : "(accepted)", c.why) << c.what;
  }
}

// Random damage to a saved file: every start still gets a working cache, and the
// file is replaced by a good one at the end.
TEST(PipelineCache, RandomlyDamagedFilesStartAnEmptyCache) {
  test::TempDir folder;
  const std::filesystem::path path = folder.path() / "pipelines.bin";
  const std::vector<char> good = validFile();
  std::mt19937 random(54);
  for (int round = 0; round < 200; ++round) {
    std::vector<char> file = good;
    switch (round % 4) {
      case 0:  // flipped bytes
        for (int i = 0; i < 1 + round % 7; ++i) file[random() % file.size()] ^= char(1 + random() % 255);
        break;
      case 1:  // cut short
        file.resize(random() % file.size());
        break;
      case 2:  // noise of any length
        file.resize(random() % 256);
        for (char& byte : file) byte = char(random());
        break;
      case 3:  // noise behind a right prefix
        for (size_t i = 16 + random() % (file.size() - 16); i < file.size(); ++i) file[i] = char(random());
        break;
    }
    writeFile(path, file);
    PipelineCache cache(test::gpu().physicalDevice(), test::gpu().device(), path.string(), false);
    if (file != good) {
      EXPECT_EQ(cache.seed(), PipelineCache::Seed::kRejected) << "round " << round;
    }
  }
  GpuContext context;
  context.setPipelineCacheFile(path.string());
  context.initHeadless();
  EXPECT_EQ(context.pipelineCache().seed(), PipelineCache::Seed::kRejected);
  makePipelines(context);
  context.pipelineCache().save();
  EXPECT_EQ(PipelineCache::rejection(readFile(path), deviceProperties()), nullptr);
}

}  // namespace
}  // namespace kelvo

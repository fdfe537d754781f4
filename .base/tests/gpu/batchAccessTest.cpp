// Barriers derived from declared uses: each case declares a first and a second use of
// one resource in one batch and counts the barriers the second one needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/batchAccess.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"

namespace kelvo {
namespace {

constexpr VkPipelineStageFlags kCompute = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
constexpr VkPipelineStageFlags kTransfer = VK_PIPELINE_STAGE_TRANSFER_BIT;
constexpr VkAccessFlags kRead = VK_ACCESS_SHADER_READ_BIT;
constexpr VkAccessFlags kWrite = VK_ACCESS_SHADER_WRITE_BIT;
constexpr VkImageLayout kGeneral = VK_IMAGE_LAYOUT_GENERAL;

struct Use {
  VkPipelineStageFlags stage;
  VkAccessFlags access;
  VkImageLayout layout;
  int pass;  // 0: a command of its own; equal non-zero numbers: one pass
};

struct Case {
  std::string name;
  Use first;
  Use second;
  size_t barriers;  // before the second use
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"read after write", {kCompute, kWrite, kGeneral, 1}, {kCompute, kRead, kGeneral, 2}, 1},
      {"read after read", {kCompute, kRead, kGeneral, 1}, {kCompute, kRead, kGeneral, 2}, 0},
      {"write after write", {kCompute, kWrite, kGeneral, 1}, {kCompute, kWrite, kGeneral, 2}, 1},
      {"write after read", {kCompute, kRead, kGeneral, 1}, {kCompute, kWrite, kGeneral, 2}, 1},
      {"one pass in two ranges", {kCompute, kWrite, kGeneral, 1}, {kCompute, kWrite, kGeneral, 1}, 0},
      {"transfer then shader read",
       {kTransfer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0},
       {kCompute, kRead, kGeneral, 2},
       1},
  };
  return table;
}

TEST(BatchAccessTest, ConsecutiveUsesGetTheBarriersTheyNeed) {
  GpuContext& gpu = test::gpu();
  GpuBuffer buffer = test::hostBuffer(gpu, 16);
  Image image(gpu, 8, 8, VK_FORMAT_R32G32B32A32_SFLOAT, "access test");
  const std::vector<float> pixels(8 * 8 * 4, 1.0f);
  image.upload(pixels.data());  // general, written by an earlier batch
  const uint64_t base = BatchAccess::newPass() + 100;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto pass = [&](const Use& use) { return use.pass ? base + use.pass : 0; };
    GpuBatch batch = gpu.beginBatch();
    BatchAccess& access = batch.access();
    const VkCommandBuffer cb = batch.commandBuffer();
    // Work of earlier batches is visible already: the first use waits for nothing
    // unless it changes the layout.
    access.use(image, c.first.stage, c.first.access, c.first.layout, pass(c.first));
    EXPECT_EQ(access.flush(cb), c.first.layout == kGeneral ? 0u : 1u);
    access.use(image, c.second.stage, c.second.access, c.second.layout, pass(c.second));
    EXPECT_EQ(access.flush(cb), c.barriers) << "image";
    if (c.first.layout == kGeneral) {
      access.use(buffer.buffer(), c.first.stage, c.first.access, pass(c.first));
      EXPECT_EQ(access.flush(cb), 0u);
      access.use(buffer.buffer(), c.second.stage, c.second.access, pass(c.second));
      EXPECT_EQ(access.flush(cb), c.barriers) << "buffer";
    }
    gpu.submit(batch);
  }
}

TEST(BatchAccessTest, ANewImageIsMadeGeneralOnceAndTheBatchLeavesItGeneral) {
  GpuContext& gpu = test::gpu();
  Image image(gpu, 4, 4, VK_FORMAT_R32G32B32A32_SFLOAT, "access test");
  EXPECT_EQ(image.layout(), VK_IMAGE_LAYOUT_UNDEFINED);
  GpuBatch batch = gpu.beginBatch();
  BatchAccess& access = batch.access();
  access.use(image, kTransfer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  EXPECT_EQ(access.flush(batch.commandBuffer()), 1u);
  const VkClearColorValue black{};
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(batch.commandBuffer(), image.image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1,
                       &range);
  EXPECT_EQ(image.layout(), VK_IMAGE_LAYOUT_GENERAL);  // where the batch leaves it
  gpu.submit(batch);
  EXPECT_EQ(test::readBack(image), std::vector<float>(4 * 4 * 4, 0.0f));
}

}  // namespace
}  // namespace kelvo

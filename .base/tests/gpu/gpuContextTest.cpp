/*
 * Tests vkErrorString's names for core and extension VkResult values, and the error text vkCheck
 * throws. It covers a headless GpuContext's start-up log, memory report and offscreen render pass,
 * and an empty context refusing work. It also shows that a Vulkan validation error fails the
 * running test, caught by EXPECT_NONFATAL_FAILURE from gtest-spi.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "common/error.h"
#include "gpu/gpuContext.h"
#include "gpu/vkResult.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"

namespace kelvo {
namespace {

TEST(VkResultTest, NamesIncludeResultsNewerThanTheHeaders) {
  struct Case {
    int value;
    const char* name;
  };
  // Each value must map to exactly this name string.
  const Case cases[] = {
      {0, "VK_SUCCESS"},
      {5, "VK_INCOMPLETE"},
      {-1, "VK_ERROR_OUT_OF_HOST_MEMORY"},
      {-13, "VK_ERROR_UNKNOWN"},
      {1000001003, "VK_SUBOPTIMAL_KHR"},
      {1000297000, "VK_PIPELINE_COMPILE_REQUIRED"},
      {1000482000, "VK_INCOMPATIBLE_SHADER_BINARY_EXT"},
      {1000483000, "VK_PIPELINE_BINARY_MISSING_KHR"},
      {-1000483000, "VK_ERROR_NOT_ENOUGH_SPACE_KHR"},
      {-1000208000, "VK_ERROR_PRESENT_TIMING_QUEUE_FULL_EXT"},
      {-1000174001, "VK_ERROR_NOT_PERMITTED"},
      {-1000069000, "VK_ERROR_OUT_OF_POOL_MEMORY"},
      {-1000012000, "VK_ERROR_INVALID_SHADER_NV"},
      {-1000011001, "VK_ERROR_VALIDATION_FAILED"},
      {-1000001004, "VK_ERROR_OUT_OF_DATE_KHR"},
      {-1000000000, "VK_ERROR_SURFACE_LOST_KHR"},
  };
  for (const Case& c : cases) {
    const char* name = vkErrorString(static_cast<VkResult>(c.value));
    ASSERT_NE(name, nullptr) << c.value;
    EXPECT_STREQ(name, c.name);
  }
  // Neighbours of named results have no name; the core range holds 6 non-errors and
  // 13 errors.
  for (int64_t v : {-14, 6, 1000001002, -1000001003, -1000069001}) {
    EXPECT_EQ(vkErrorString(static_cast<VkResult>(v)), nullptr) << v;
  }
  int named = 0;
  // From -20 to 10 only 0 to 5 and -1 to -13 have names: 6 non-errors plus 13 errors make 19.
  for (int v = -20; v <= 10; ++v) named += vkErrorString(static_cast<VkResult>(v)) != nullptr;
  EXPECT_EQ(named, 19);
}

TEST(VkResultTest, CheckThrowsWithCallAndResultName) {
  EXPECT_NO_THROW(vkCheck(VK_SUCCESS, "vkCreateDevice"));
  try {
    vkCheck(VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkAllocateMemory");
    FAIL();
  } catch (const error_t& e) {
    EXPECT_STREQ(e.what(), "vkAllocateMemory failed (VK_ERROR_OUT_OF_DEVICE_MEMORY)");
  }
  try {
    // A value with no name is written as its number.
    vkCheck(static_cast<VkResult>(-77), "vkQueueSubmit");
    FAIL();
  } catch (const error_t& e) {
    EXPECT_STREQ(e.what(), "vkQueueSubmit failed (VkResult -77)");
  }
}

TEST(GpuContextTest, HeadlessStartLogsDeviceAndMemory) {
  test::LogCapture log;
  GpuContext context(test::failingValidation());
  context.initHeadless();
  const std::string text = log.text();
  EXPECT_EQ(log.count("Vulkan profile: app API 1.2, shader target SPIR-V 1.5 (vulkan1.2)"), 1) << text;
  EXPECT_EQ(log.count("Vulkan device: "), 1) << text;
  EXPECT_EQ(log.count("Vulkan extensions: "), 1) << text;
  const GpuMemoryInfo memory = context.memoryInfo();
  EXPECT_GT(memory.heapSize, 0u);
  // memoryInfo reports whether budget figures exist. Without them, usage and budget are 0 and the
  // log shows the heap size in MB, shifted right by 20.
  if (memory.known) {
    EXPECT_EQ(log.count("GPU memory "), 1) << text;
  } else {
    // lavapipe has no memory budget: the heap size alone.
    EXPECT_EQ(memory.usage, 0u);
    EXPECT_EQ(memory.budget, 0u);
    const std::string line = "GPU memory " + std::to_string(memory.heapSize >> 20) + " MB";
    EXPECT_EQ(log.count(line), 1) << text;
  }
  EXPECT_NE(context.device(), VK_NULL_HANDLE);
  // Headless frames are drawn offscreen in the same render pass as a window's.
  EXPECT_NE(context.renderPass(), VK_NULL_HANDLE);
  // The headless render pass uses the 8-bit BGRA format.
  EXPECT_EQ(context.renderPassFormat(), VK_FORMAT_B8G8R8A8_UNORM);
  // Drawing with nothing in headless mode returns without work.
  context.draw(nullptr, nullptr);  // headless: nothing to draw, returns
  EXPECT_NO_THROW(context.images());
}

TEST(GpuContextTest, EmptyContextRefusesWork) {
  GpuContext context;
  // An empty context throws from images() and beginBatch. memoryInfo reports 0, and draw and
  // waitIdle return without throwing.
  EXPECT_THROW(context.images(), error_t);
  try {
    context.beginBatch();
    FAIL();
  } catch (const error_t& e) {
    EXPECT_STREQ(e.what(), "queue is not ready");
  }
  EXPECT_EQ(context.memoryInfo().heapSize, 0u);
  context.draw(nullptr, nullptr);
  context.waitIdle();
}

void fillAtUnalignedOffset() {
  GpuContext& gpu = test::gpu();
  GpuBuffer buffer = test::hostBuffer(gpu, 4);
  // The fill offset 2 is not a multiple of 4, as vkCmdFillBuffer requires, so validation reports
  // it.
  gpu.submit([&](VkCommandBuffer cb) { vkCmdFillBuffer(cb, buffer.buffer(), 2, 4, 0); });
}

TEST(GpuTestFixture, ValidationErrorsFailTheTest) {
  // The validation message becomes a nonfatal test failure, which this expectation catches so that
  // the test itself passes.
  EXPECT_NONFATAL_FAILURE(fillAtUnalignedOffset(), "Vulkan validation error");
}

}  // namespace
}  // namespace kelvo

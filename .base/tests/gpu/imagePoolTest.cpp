#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "errorOf.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "logCapture.h"

namespace kelvo {
namespace {

using test::errorOf;

constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;
constexpr VkFormat kR = VK_FORMAT_R32_SFLOAT;
constexpr uint64_t kMiB = 1ull << 20;

struct Shape {
  int width, height;
  VkFormat format;
};
// A, C and D are 64 MiB, B is 16 MiB.
constexpr Shape kA{2048, 2048, kRGBA};
constexpr Shape kB{1024, 1024, kRGBA};
constexpr Shape kC{4096, 1024, kRGBA};
constexpr Shape kD{1024, 4096, kRGBA};

using Slots = std::vector<std::string>;

// The pool's slots in order, as "<width>x<height>/<uses>".
Slots slotShapes(const ImagePool& pool) {
  Slots result;
  for (const auto& slot : pool.slots()) {
    result.push_back(std::to_string(slot.width) + "x" + std::to_string(slot.height) + "/" +
                     std::to_string(slot.uses));
  }
  return result;
}

// A pool of its own on the shared device, with memory figures the test sets and a
// count of the images it creates (a creation can be made to fail).
class PoolTest : public ::testing::Test {
protected:
  PoolTest() : pool(test::gpu()) {
    pool.setMemoryInfoSource([this] { return memory; });
    pool.setImageFactory([this](GpuContext& context, int width, int height, VkFormat format) {
      if (failures > 0) {
        --failures;
        throw error_t("vkAllocateMemory failed (VK_ERROR_OUT_OF_DEVICE_MEMORY)");
      }
      ++created;
      return std::make_unique<Image>(context, width, height, format);
    });
  }

  ImageRef acquire(const Shape& s) { return pool.acquireRef("test.image", s.width, s.height, s.format); }

  // Free images of the given shapes, in slot order, made while the budget is far away.
  void freeImages(std::initializer_list<Shape> shapes) {
    std::vector<ImageRef> refs;
    for (const Shape& s : shapes) refs.push_back(acquire(s));
  }

  GpuMemoryInfo memory{1024 * kMiB, 0, 1000 * kMiB, true};
  int created = 0;
  int failures = 0;
  test::LogCapture log;
  ImagePool pool;
};

TEST_F(PoolTest, ReusesEqualImagesWithoutCreating) {
  EXPECT_EQ(errorOf([&] { pool.acquireRef("test.image", 0, 10, kRGBA); }), "ImagePool::acquire invalid size");
  EXPECT_EQ(errorOf([&] { pool.acquireRef("test.image", 10, -1, kRGBA); }), "ImagePool::acquire invalid size");
  ImageRef first = acquire(kB);
  Image* image = first.image();
  first.reset();
  ImageRef again = acquire(kB);
  EXPECT_EQ(again.image(), image);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(log.count("[image-pool] create"), 1) << log.text();
  EXPECT_EQ(log.count("[image-pool] create 1024x1024 format=109 slots=1 used=0 B free=1.00 GB"), 1)
      << log.text();
  ImageRef held = acquire(kB);  // the first is in use: a second image
  EXPECT_NE(held.image(), image);
  ImageRef mono = pool.acquireRef("test.image", 1024, 1024, kR);  // differs in format only
  EXPECT_EQ(created, 3);
  EXPECT_EQ(pool.bytes(), 2 * 16 * kMiB + 4 * kMiB);
}

TEST_F(PoolTest, EvictsLargestFreeImagesFirstUntilTheNeedFits) {
  struct Case {
    uint64_t usageMiB;
    Slots slots;
    int discards;
  };
  const Case cases[] = {
      {900, {"2048x2048/0", "1024x1024/0", "4096x1024/0", "1024x4096/1"}, 0},  // fits
      {984, {"1024x1024/0", "4096x1024/0", "1024x4096/1"}, 1},   // the first 64 MiB image
      {1050, {"1024x1024/0", "1024x4096/1"}, 2},                  // then the second
      {1200, {"1024x4096/1"}, 3},  // every free image, and still created
  };
  for (const Case& c : cases) {
    test::LogCapture caseLog;
    ImagePool fresh(test::gpu());
    GpuMemoryInfo figures{1024 * kMiB, 0, 1000 * kMiB, true};
    fresh.setMemoryInfoSource([&] { return figures; });
    for (const Shape& s : {kA, kB, kC}) fresh.acquireRef("test.image", s.width, s.height, s.format);
    figures.usage = c.usageMiB * kMiB;
    ImageRef d = fresh.acquireRef("test.image", kD.width, kD.height, kD.format);
    EXPECT_EQ(slotShapes(fresh), c.slots) << "usage " << c.usageMiB;
    EXPECT_EQ(caseLog.count("[image-pool] discard"), c.discards) << caseLog.text();
  }
}

TEST_F(PoolTest, NoBudgetNoFallbackNeverEvicts) {
  memory = {1024 * kMiB, 0, 0, false};
  pool.setFallbackBudget(0);
  freeImages({kA, kB, kC});
  ImageRef d = acquire(kD);
  EXPECT_EQ(pool.slots().size(), 4u);
}

TEST_F(PoolTest, TheFallbackBudgetNeverExceedsTheDeviceHeap) {
  memory = {100 * kMiB, 0, 0, false};  // a 100 MiB heap on a host with far more memory
  pool.setFallbackBudget(1024 * kMiB);
  freeImages({kA});
  ImageRef c = acquire(kC);
  EXPECT_EQ(slotShapes(pool), (Slots{"4096x1024/1"}));
  EXPECT_EQ(log.count("[image-pool] discard 2048x2048"), 1) << log.text();
}

TEST_F(PoolTest, SpillsTheLargestSolePinAndFreesIt) {
  ImageRef a = acquire(kA);
  ImageRef b = acquire(kB);
  std::vector<Image*> spilled;
  const uint64_t pinA = pool.pin(a.image(), [&](Image& image) { spilled.push_back(&image); });
  const uint64_t pinB = pool.pin(b.image(), [&](Image& image) { spilled.push_back(&image); });
  EXPECT_EQ(pinA, 1u);
  EXPECT_EQ(pinB, 2u);
  EXPECT_EQ(pool.pin(a.image(), [](Image&) {}), pinA);  // one pin per image, one use
  Image* imageA = a.image();
  a.reset();
  b.reset();
  EXPECT_EQ(slotShapes(pool), (Slots{"2048x2048/1", "1024x1024/1"}));
  memory.usage = 1000 * kMiB;  // C needs 64 MiB more: A alone covers it
  ImageRef c = acquire(kC);
  ASSERT_EQ(spilled.size(), 1u);
  EXPECT_EQ(spilled[0], imageA);
  EXPECT_EQ(log.count("[image-pool] evict 2048x2048"), 1) << log.text();
  EXPECT_FALSE(pool.retainPin(pinA));
  EXPECT_EQ(slotShapes(pool), (Slots{"1024x1024/1", "4096x1024/1"}));
  ImageRef pinned = pool.retainPin(pinB);
  EXPECT_TRUE(pinned);
  EXPECT_FALSE(pool.retainPin(0));
  EXPECT_FALSE(pool.retainPin(99));
}

TEST_F(PoolTest, ReclaimsHeldImagesLeastRecentlyUsedFirstOnTheOfferingThread) {
  ImageRef a = acquire(kA);
  ImageRef c = acquire(kC);
  ImageRef d = acquire(kD);
  std::vector<std::string> calls;
  const auto offer = [&](ImageRef& ref, const char* name, bool letsGo) {
    return pool.offerReclaim(ref.image(), [&calls, &ref, name, letsGo] {
      calls.push_back(name);
      if (letsGo) ref.reset();
      return letsGo;
    });
  };
  const uint64_t offerA = offer(a, "a", true);
  offer(c, "c", false);
  offer(d, "d", true);
  EXPECT_EQ(pool.offerReclaim(nullptr, [] { return true; }), 0u);
  pool.touchReclaim(offerA);  // least recently used now: c, d, a
  memory.usage = 1000 * kMiB;

  // Another thread cannot reach the holders: nothing is reclaimed for it.
  ImageRef other;
  std::thread([&] { other = acquire(kB); }).join();
  EXPECT_TRUE(calls.empty());

  ImageRef b = acquire(kB);  // 16 MiB over: c declines, d lets go and is destroyed
  EXPECT_EQ(calls, (std::vector<std::string>{"c", "d"}));
  EXPECT_FALSE(d);
  EXPECT_EQ(log.count("[image-pool] discard 1024x4096"), 1) << log.text();

  calls.clear();
  pool.withdrawReclaim(offerA);
  ImageRef again = acquire(kD);  // c declines again; a is no longer offered
  EXPECT_EQ(calls, (std::vector<std::string>{"c"}));
  EXPECT_TRUE(a);
}

TEST_F(PoolTest, PinnedImageInUseIsNeverSpilled) {
  ImageRef a = acquire(kA);
  bool spilled = false;
  pool.pin(a.image(), [&](Image&) { spilled = true; });
  memory.usage = 1000 * kMiB;
  ImageRef c = acquire(kC);
  EXPECT_FALSE(spilled);
  EXPECT_EQ(slotShapes(pool), (Slots{"2048x2048/2", "4096x1024/1"}));
}

TEST_F(PoolTest, ThrowingSpillRethrowsAndKeepsThePin) {
  ImageRef a = acquire(kA);
  const uint64_t id = pool.pin(a.image(), [](Image&) { throw std::runtime_error("disk full"); });
  a.reset();
  memory.usage = 1000 * kMiB;
  try {
    acquire(kC);
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
  EXPECT_EQ(slotShapes(pool), (Slots{"2048x2048/1"}));
  EXPECT_EQ(log.count("evict"), 0);
  EXPECT_TRUE(pool.retainPin(id));
}

TEST_F(PoolTest, UnpinDuringTheSpillRemovesThePinWithoutEvicting) {
  ImageRef a = acquire(kA);
  uint64_t id = 0;
  id = pool.pin(a.image(), [&](Image&) {
    pool.unpin(id);  // arrives while the spill runs
    EXPECT_TRUE(pool.retainPin(id)) << "the pin stays until the spill ends";
  });
  a.reset();
  memory.usage = 1000 * kMiB;
  ImageRef c = acquire(kC);
  EXPECT_EQ(log.count("evict"), 0) << log.text();
  EXPECT_FALSE(pool.retainPin(id));
  // The unpinned image was free again and went for the budget.
  EXPECT_EQ(slotShapes(pool), (Slots{"4096x1024/1"}));
}

TEST_F(PoolTest, PinsOfUnknownImagesAndUnknownIds) {
  Image direct(test::gpu(), 4, 4, kRGBA);
  EXPECT_EQ(pool.pin(&direct, [](Image&) {}), 0u);
  EXPECT_FALSE(pool.retain(&direct));
  pool.release(&direct);
  pool.unpin(0);
  pool.unpin(12345);
  ImageRef a = acquire(kB);
  const uint64_t id = pool.pin(a.image(), [](Image&) {});
  pool.unpin(id);
  pool.unpin(id);
  EXPECT_EQ(slotShapes(pool), (Slots{"1024x1024/1"}));
}

TEST_F(PoolTest, FailedCreationFreesEverythingAndRetriesOnce) {
  freeImages({kA, kB});
  failures = 1;
  ImageRef c = acquire(kC);
  EXPECT_TRUE(c);
  EXPECT_EQ(slotShapes(pool), (Slots{"4096x1024/1"}));
  EXPECT_EQ(log.count("[image-pool] discard"), 2) << log.text();
  c.reset();
  failures = 2;
  try {
    acquire(kD);
    FAIL() << "no failure";
  } catch (const error_t& e) {
    EXPECT_STREQ(e.what(), "vkAllocateMemory failed (VK_ERROR_OUT_OF_DEVICE_MEMORY)");
  }
  EXPECT_TRUE(pool.slots().empty());
  EXPECT_EQ(pool.bytes(), 0u);
}

TEST(PoolFallbackTest, WithoutADeviceBudgetThePoolKeepsToItsOwnCap) {
  GpuContext& gpu = test::gpu();
  if (gpu.hasMemoryBudget()) GTEST_SKIP() << "the device reports a memory budget";
  ImagePool pool(gpu);
  const uint64_t budget = 256 * kMiB;
  pool.setFallbackBudget(budget);
  // Ten different 64 MiB images, each released before the next.
  const Shape shapes[] = {{2048, 2048, kRGBA}, {1024, 4096, kRGBA}, {4096, 1024, kRGBA},
                          {512, 8192, kRGBA},  {8192, 512, kRGBA},  {256, 16384, kRGBA},
                          {16384, 256, kRGBA}, {4096, 4096, kR},    {2048, 8192, kR},
                          {8192, 2048, kR}};
  for (const Shape& s : shapes) {
    ImageRef ref = pool.acquireRef("test.image", s.width, s.height, s.format);
    EXPECT_LE(pool.bytes(), budget + 64 * kMiB) << s.width << "x" << s.height;
  }
  EXPECT_LE(pool.bytes(), budget);
  EXPECT_LE(pool.slots().size(), 4u);
}

TEST(ImageRefTest, CountsUses) {
  GpuContext& gpu = test::gpu();
  ImagePool& pool = gpu.images();
  ImageRef ref = pool.acquireRef("test.image", 5, 3, kR);
  Image* image = ref.image();
  auto uses = [&] {
    for (const auto& slot : pool.slots()) {
      if (slot.width == 5 && slot.height == 3 && slot.format == kR) return slot.uses;
    }
    return -1;
  };
  {
    ImageRef copy = ref;
    EXPECT_EQ(uses(), 2);
    const ImageRef& same = copy;
    copy = same;  // self-assignment
    EXPECT_EQ(uses(), 2);
    ImageRef moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(uses(), 2);
    moved = ref;  // same image: release then retain
    EXPECT_EQ(uses(), 2);
  }
  EXPECT_EQ(uses(), 1);
  ImageRef byPointer;
  byPointer = image;
  EXPECT_EQ(byPointer.image(), image);
  EXPECT_EQ(byPointer.pool(), &pool);
  EXPECT_EQ(uses(), 2);
  byPointer = image;  // already held: nothing
  EXPECT_EQ(uses(), 2);
  Image direct(gpu, 2, 2, kRGBA);
  byPointer = &direct;  // not a pool image: empty
  EXPECT_FALSE(byPointer);
  EXPECT_EQ(uses(), 1);
  byPointer = nullptr;
  ref.reset();
  ref.reset();
  EXPECT_EQ(uses(), 0);
  pool.release(image);  // never below 0
  EXPECT_EQ(uses(), 0);
}

// A pooled image carries its user's name and size into the driver, so a validation
// message says which image it means; the name follows the image to its next user.
TEST(ImageNameTest, ValidationMessagesNameThePooledImage) {
  std::vector<std::string> messages;
  GpuValidation validation;
  validation.enabled = true;
  validation.report = [&](VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                          const char* message) { messages.emplace_back(message); };
  GpuContext context(validation);
  context.initHeadless();
  // A layout a clear may not use: the layer reports the image it was given.
  auto clearWithBadLayout = [&](Image& image) {
    const VkClearColorValue black{};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    context.submit([&](VkCommandBuffer cb) {
      vkCmdClearColorImage(cb, image.image(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, &black, 1, &range);
    });
  };
  {
    ImageRef stretched = context.images().acquireRef("stretch.out", 64, 32, kRGBA);
    clearWithBadLayout(*stretched);
  }
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.front().find("stretch.out 64x32"), std::string::npos) << messages.front();

  messages.clear();
  ImageRef reused = context.images().acquireRef("curves.out", 64, 32, kRGBA);
  clearWithBadLayout(*reused);
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.front().find("curves.out 64x32"), std::string::npos) << messages.front();
}

}  // namespace
}  // namespace kelvo

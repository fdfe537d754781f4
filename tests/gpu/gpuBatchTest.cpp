/*
 * Checks the life of a GpuBatch from open through submitted to done, where it is empty again, and
 * the error each wrong call gives. A batch that never runs calls its abandon hook and rolls back
 * the image layouts it recorded. The current recording batch is a nested scope that is restored
 * even when a recorder throws. Descriptor sets come from pools that roll over when full; an
 * injected allocator forces failures. Watched pool images and kept objects stay alive until the
 * batch is waited for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "errorOf.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"

namespace kelvo {
namespace {

using test::errorOf;

// The wait error is the same for an open batch and a moved-from one, while submitAsync tells a
// second submission apart from an empty batch.
TEST(GpuBatchTest, StateErrors) {
  GpuContext& gpu = test::gpu();
  GpuBatch batch = gpu.beginBatch();
  EXPECT_EQ(batch.state(), GpuBatch::kOpen);
  EXPECT_EQ(errorOf([&] { gpu.wait(batch); }), "invalid submitted gpu batch");
  gpu.submitAsync(batch);
  EXPECT_EQ(batch.state(), GpuBatch::kSubmitted);
  EXPECT_EQ(errorOf([&] { gpu.submitAsync(batch); }), "gpu batch is already submitted");
  GpuBatch moved = std::move(batch);
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(batch.state(), GpuBatch::kOpen);
  EXPECT_EQ(errorOf([&] { gpu.wait(batch); }), "invalid submitted gpu batch");
  EXPECT_EQ(errorOf([&] { gpu.submitAsync(batch); }), "invalid gpu batch");
  // After wait the batch is empty, so allocating a set into it is refused as closed.
  gpu.wait(moved);
  EXPECT_TRUE(moved.empty());
  test::StorageImageLayout layout(gpu);
  EXPECT_EQ(errorOf([&] { moved.allocateSet(layout.get()); }), "gpu batch is closed");
  gpu.discard(moved);  // nothing for an empty batch
}

// Each batch fills its own words, so a check shows which batch has finished.
TEST(GpuBatchTest, SubmittedWorkRunsAndOverwritingWaits) {
  GpuContext& gpu = test::gpu();
  GpuBuffer buffer = test::hostBuffer(gpu, 16);
  GpuBatch first = gpu.beginBatch();
  test::recordFill(first, buffer, 0, 8, 7);
  gpu.submitAsync(first);
  GpuBatch second = gpu.beginBatch();
  test::recordFill(second, buffer, 8, 8, 9);
  gpu.submitAsync(second);
  // Move-assigning over a submitted batch waits for it before taking the other.
  first = std::move(second);
  // Only the first batch's words are read here, since the move assignment waited for it; the
  // second's words are read after it too is overwritten.
  EXPECT_EQ(test::readWords(buffer, 8), std::vector<uint32_t>(8, 7));
  first = GpuBatch();  // waits for the second
  EXPECT_EQ(test::readWords(buffer, 16)[15], 9u);
}

// Installed through setBatchSubmitter, it makes every submission fail as if the device were lost.
VkResult failingSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
  return VK_ERROR_DEVICE_LOST;
}

// A batch that never runs tells whoever recorded into it, once; one that ran does not.
TEST(GpuBatchTest, AbandonedBatchesCallBackOnce) {
  GpuContext& gpu = test::gpu();
  // One counter per way a batch can end: destroyed while open, failed submission, submitted and
  // run, moved and then submitted.
  int dropped = 0, failed = 0, ran = 0, moved = 0;
  {
    GpuBatch batch = gpu.beginBatch();
    batch.onAbandoned([&] { ++dropped; });
  }
  {
    GpuBatch batch = gpu.beginBatch();
    batch.onAbandoned([&] { ++failed; });
    gpu.setBatchSubmitter(failingSubmit);
    EXPECT_EQ(errorOf([&] { gpu.submitAsync(batch); }).rfind("vkQueueSubmit", 0), 0u);
    // The real submitter goes back before the scope ends, so the batch's destruction and later
    // tests submit normally; failed stays 1 at the end, so the hook ran at the failed submission
    // and not again at destruction.
    gpu.setBatchSubmitter(vkQueueSubmit);
    EXPECT_EQ(failed, 1);
  }
  {
    GpuBatch batch = gpu.beginBatch();
    batch.onAbandoned([&] { ++ran; });
    gpu.submit(batch);
  }
  {
    GpuBatch batch = gpu.beginBatch();
    batch.onAbandoned([&] { ++moved; });
    // The hook moves with the batch; target runs, so moved stays 0.
    GpuBatch target = std::move(batch);
    gpu.submit(target);
  }
  GpuBatch empty;
  empty.onAbandoned([&] { ++dropped; });
  // Still 1 from the first scope: registering a hook on a default-constructed batch does not call
  // it right away.
  EXPECT_EQ(dropped, 1);

  // A pool image prepared in a batch that never ran is still in its first layout.
  ImageRef image = gpu.images().acquireRef("test.abandoned", 11, 3, VK_FORMAT_R32G32B32A32_SFLOAT);
  ASSERT_EQ(image->layout(), VK_IMAGE_LAYOUT_UNDEFINED);
  {
    GpuBatch batch = gpu.beginBatch();
    const GpuBatch::Recording recording(&batch);
    image->prepare(batch.commandBuffer());
    // Recording the prepare changes the tracked layout at once; destroying the unsubmitted batch
    // puts it back to UNDEFINED.
    EXPECT_EQ(image->layout(), VK_IMAGE_LAYOUT_GENERAL);
  }
  EXPECT_EQ(image->layout(), VK_IMAGE_LAYOUT_UNDEFINED);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(moved, 0);
}

// recording() is null outside any scope, and the one-shot submit makes a batch current whose
// command buffer is the one handed to the recorder.
TEST(GpuBatchTest, OneShotSubmitRestoresTheRecordingBatch) {
  GpuContext& gpu = test::gpu();
  GpuBuffer buffer = test::hostBuffer(gpu, 4);
  EXPECT_EQ(GpuBatch::recording(), nullptr);
  gpu.submit([&](VkCommandBuffer cb) {
    ASSERT_NE(GpuBatch::recording(), nullptr);
    EXPECT_EQ(GpuBatch::recording()->commandBuffer(), cb);
    // Scopes nest.
    GpuBatch inner = gpu.beginBatch();
    {
      GpuBatch::Recording scope(&inner);
      EXPECT_EQ(GpuBatch::recording(), &inner);
    }
    EXPECT_EQ(GpuBatch::recording()->commandBuffer(), cb);
    test::recordFill(*GpuBatch::recording(), buffer, 0, 4, 3);
  });
  EXPECT_EQ(GpuBatch::recording(), nullptr);
  EXPECT_EQ(test::readWords(buffer, 4), std::vector<uint32_t>(4, 3));
  // A recorder that throws still leaves no batch recording.
  EXPECT_THROW(gpu.submit([](VkCommandBuffer) { throw std::runtime_error("record failed"); }),
               std::runtime_error);
  EXPECT_EQ(GpuBatch::recording(), nullptr);
  gpu.submit(nullptr, nullptr);  // a null recorder submits an empty batch
}

// One pool takes 64 sets; the 65th opens a second, and submitting releases them all.
TEST(GpuBatchTest, DescriptorPoolRollsOverAt64Sets) {
  GpuContext& gpu = test::gpu();
  test::StorageImageLayout layout(gpu);
  GpuBatch batch = gpu.beginBatch();
  for (int i = 0; i < 64; ++i) EXPECT_NE(batch.allocateSet(layout.get()), VK_NULL_HANDLE);
  EXPECT_EQ(batch.descriptorPoolCount(), 1u);
  batch.allocateSet(layout.get());
  EXPECT_EQ(batch.descriptorPoolCount(), 2u);
  gpu.submit(batch);
  EXPECT_EQ(batch.descriptorPoolCount(), 0u);
}

// The injected allocator fails call number `gFailAt` (and the one after it when
// `gFailTwice`) with `gFailure`; all others go to the driver.
std::atomic<int> gCalls{0};
int gFailAt = -1;
bool gFailTwice = false;
VkResult gFailure = VK_SUCCESS;

VKAPI_ATTR VkResult VKAPI_CALL flakyAllocate(VkDevice device, const VkDescriptorSetAllocateInfo* info,
                                             VkDescriptorSet* sets) {
  // Post-increment makes the first call number 0, and failing calls are counted too.
  const int call = gCalls++;
  if (call == gFailAt || (gFailTwice && call == gFailAt + 1)) return gFailure;
  return vkAllocateDescriptorSets(device, info, sets);
}

class InjectedPoolFailure : public ::testing::Test {
protected:
  void SetUp() override {
    gCalls = 0;
    gFailTwice = false;
    test::gpu().setDescriptorSetAllocator(flakyAllocate);
  }
  void TearDown() override { test::gpu().setDescriptorSetAllocator(vkAllocateDescriptorSets); }
};

TEST_F(InjectedPoolFailure, ExhaustedPoolMovesOnToANewOne) {
  GpuContext& gpu = test::gpu();
  test::StorageImageLayout layout(gpu);
  for (VkResult failure : {VK_ERROR_OUT_OF_POOL_MEMORY, VK_ERROR_FRAGMENTED_POOL}) {
    gCalls = 0;
    gFailAt = 2;
    gFailure = failure;
    GpuBatch batch = gpu.beginBatch();
    // Call 2 fails with pool exhaustion or fragmentation, the batch opens a new pool and retries,
    // so five sets take six calls and two pools.
    for (int i = 0; i < 5; ++i) EXPECT_NE(batch.allocateSet(layout.get()), VK_NULL_HANDLE);
    EXPECT_EQ(batch.descriptorPoolCount(), 2u);
    EXPECT_EQ(gCalls.load(), 6);
    gpu.submit(batch);
  }
}

TEST_F(InjectedPoolFailure, OtherFailuresAndAFreshPoolFailingThrow) {
  GpuContext& gpu = test::gpu();
  test::StorageImageLayout layout(gpu);
  gFailAt = 0;
  gFailure = VK_ERROR_OUT_OF_HOST_MEMORY;
  GpuBatch batch = gpu.beginBatch();
  // Any other failure throws at once without a new pool.
  EXPECT_EQ(errorOf([&] { batch.allocateSet(layout.get()); }),
            "vkAllocateDescriptorSets failed (VK_ERROR_OUT_OF_HOST_MEMORY)");
  EXPECT_EQ(batch.descriptorPoolCount(), 1u);
  gCalls = 0;
  gFailTwice = true;
  gFailure = VK_ERROR_OUT_OF_POOL_MEMORY;
  // When the retry on the fresh pool fails as well, the exhaustion result is thrown and the second
  // pool remains.
  EXPECT_EQ(errorOf([&] { batch.allocateSet(layout.get()); }),
            "vkAllocateDescriptorSets failed (VK_ERROR_OUT_OF_POOL_MEMORY)");
  EXPECT_EQ(batch.descriptorPoolCount(), 2u);
}

TEST(GpuBatchTest, WatchedImagesAndKeptObjectsLiveUntilTheBatchIsDone) {
  GpuContext& gpu = test::gpu();
  ImagePool& pool = gpu.images();
  ImageRef ref = pool.acquireRef("test.image", 13, 7, VK_FORMAT_R32G32B32A32_SFLOAT);
  Image* image = ref.image();
  Image direct(gpu, 8, 8, VK_FORMAT_R32G32B32A32_SFLOAT);
  // The pool's use count for the 13x7 slot, or -1 when no such slot exists.
  auto usesOf = [&] {
    for (const auto& slot : pool.slots()) {
      if (slot.width == 13 && slot.height == 7) return slot.uses;
    }
    return -1;
  };
  GpuBatch batch = gpu.beginBatch();
  {
    GpuBatch::Recording scope(&batch);
    GpuBatch::watchRecording(image);
    GpuBatch::watchRecording(image);
    // Watching the same pool image twice holds it once, so watchedCount is 1.
    GpuBatch::watchRecording(&direct);  // not a pool image: not held
    GpuBatch::watchRecording(nullptr);
    image->prepare(batch.commandBuffer());
  }
  EXPECT_EQ(batch.watchedCount(), 1u);
  auto buffer = std::make_shared<int>(1);
  const std::weak_ptr<int> kept = buffer;
  batch.keep(std::move(buffer));
  ref.reset();
  // The batch's hold keeps the slot in use after the test's own reference is gone, through
  // submission, until wait.
  EXPECT_EQ(usesOf(), 1);
  gpu.submitAsync(batch);
  EXPECT_EQ(usesOf(), 1);
  EXPECT_FALSE(kept.expired());
  gpu.wait(batch);
  EXPECT_EQ(usesOf(), 0);
  EXPECT_TRUE(kept.expired());
  GpuBatch::watchRecording(image);  // no recording batch: nothing
  EXPECT_EQ(usesOf(), 0);
}

}  // namespace
}  // namespace kelvo

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "watchdog.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

// Four threads record, submit and wait for 200 batches each at once, two in flight
// per thread, each with descriptor sets from the shared pool free list. Validation
// checks the command pools' external synchronisation; the buffers show every batch ran.
TEST(GpuBatchConcurrencyTest, FourThreadsRecordTwoHundredBatchesEach) {
  test::Watchdog watchdog(240s, "GpuBatchConcurrencyTest");
  GpuContext& gpu = test::gpu();
  test::StorageImageLayout layout(gpu);
  constexpr int kThreads = 4;
  constexpr uint32_t kBatches = 200;
  std::vector<GpuBuffer> buffers;
  for (int t = 0; t < kThreads; ++t) buffers.push_back(test::hostBuffer(gpu, kBatches));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      GpuBatch previous;
      for (uint32_t i = 0; i < kBatches; ++i) {
        const uint32_t value = (static_cast<uint32_t>(t) << 16) | (i + 1);
        if (i % 3 == 0) {
          gpu.submit([&](VkCommandBuffer) {
            GpuBatch::recording()->allocateSet(layout.get());
            test::recordFill(*GpuBatch::recording(), buffers[t], i, 1, value);
          });
          continue;
        }
        GpuBatch batch = gpu.beginBatch();
        for (uint32_t s = 0; s < 1 + i % 4; ++s) batch.allocateSet(layout.get());
        test::recordFill(batch, buffers[t], i, 1, value);
        gpu.submitAsync(batch);
        if (!previous.empty()) gpu.wait(previous);
        previous = std::move(batch);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    const std::vector<uint32_t> words = test::readWords(buffers[t], kBatches);
    for (uint32_t i = 0; i < kBatches; ++i) {
      ASSERT_EQ(words[i], (static_cast<uint32_t>(t) << 16) | (i + 1)) << "thread " << t << " batch " << i;
    }
  }
}

}  // namespace
}  // namespace kelvo

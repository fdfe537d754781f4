#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "watchdog.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

// Eight threads acquire, fill, copy, read back and release real images of three
// sizes in a pool whose budget is far too small, so reuse, eviction and destruction
// race each other; references also change hands between threads, and pinned images
// are spilled by whichever thread needs the memory.
TEST(ImagePoolConcurrencyTest, EightThreadsAcquireCopyAndReset) {
  test::Watchdog watchdog(240s, "ImagePoolConcurrencyTest");
  GpuContext& gpu = test::gpu();
  ImagePool pool(gpu);
  pool.setMemoryInfoSource([] { return GpuMemoryInfo{1ull << 30, 0, 0, false}; });
  pool.setFallbackBudget(48 * 1024);
  struct Shape {
    int width, height;
  };
  const Shape shapes[] = {{16, 16}, {32, 16}, {16, 32}};
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::mutex sharedMutex;
  std::vector<ImageRef> shared(kThreads);
  std::atomic<int> spills{0};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint64_t pinId = 0;
      for (int i = 0; i < kRounds; ++i) {
        const Shape s = shapes[(t + i) % 3];
        const float value = static_cast<float>(t * 1000 + i);
        std::vector<float> pixels(static_cast<size_t>(s.width) * s.height * 4, value);
        ImageRef a = pool.acquireRef("test.image", s.width, s.height, VK_FORMAT_R32G32B32A32_SFLOAT);
        a->upload(pixels.data());
        ImageRef b = pool.acquireRef("test.image", s.width, s.height, VK_FORMAT_R32G32B32A32_SFLOAT);
        b->copyFrom(*a);
        std::vector<float> back(pixels.size(), -1.0f);
        b->readback(back.data());
        if (back.front() != value || back.back() != value) ++mismatches;
        {
          std::lock_guard lock(sharedMutex);
          shared[(t + i) % kThreads] = b;
        }
        if (i % 5 == 0) {
          pool.unpin(pinId);
          pinId = pool.pin(a.image(), [&](Image&) { ++spills; });
        }
        a.reset();
        b.reset();
      }
      pool.unpin(pinId);
    });
  }
  for (auto& thread : threads) thread.join();
  shared.clear();
  EXPECT_EQ(mismatches.load(), 0);
  for (const auto& slot : pool.slots()) EXPECT_EQ(slot.uses, 0);
}

}  // namespace
}  // namespace kelvo

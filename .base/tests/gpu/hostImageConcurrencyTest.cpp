#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gpu/hostImage.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"
#include "watchdog.h"

namespace kelvo {
namespace {

// One thread checks a host image out again and again while another acquires from a
// pool that believes memory is short, so the host image's pin is spilled on that
// other thread whenever it is held alone: the pixels always come back whole.
TEST(HostImageConcurrencyTest, SpillsOnAnotherThread) {
  test::Watchdog watchdog(std::chrono::seconds(120), "host image spills");
  test::LogCapture log;
  ImagePool& pool = test::gpu().images();
  const test::MemoryPressure memoryPressure(pool);
  constexpr int kW = 32, kH = 24;
  std::vector<float> pixels(kW * kH * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i);
  HostImage host;
  host.assign(kW, kH, pixels);

  std::atomic<bool> done{false};
  std::atomic<uint64_t> acquisitions{0};
  std::thread pressure([&] {
    // Alternating sizes: no free image fits, so every acquisition spills and frees.
    for (int size = 4; !done.load(); size = 9 - size) {
      pool.acquireRef("test.image", size, size, VK_FORMAT_R32G32B32A32_SFLOAT);
      ++acquisitions;
    }
  });
  int wrong = 0;
  std::vector<float> back(pixels.size());
  for (int round = 0; round < 100; ++round) {
    ImageRef image = host.checkout(pool);
    ASSERT_TRUE(image);
    image->readback(back.data());
    wrong += back != pixels;
    image.reset();
    if (round % 2 == 0) {
      // Leave the pin alone for a whole acquisition, so spilling surely happens
      // however the threads are scheduled (sanitizer builds are slow).
      const uint64_t seen = acquisitions.load();
      while (acquisitions.load() < seen + 2) std::this_thread::yield();
    }
    if (round % 10 == 9) {
      host.ensureRam();
      wrong += host.pixels() != pixels;  // host memory only until the next checkout
    }
  }
  done = true;
  pressure.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(log.count("[image-pool] evict 32x24"), 0);
}

}  // namespace
}  // namespace kelvo

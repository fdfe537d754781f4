/*
 * Runs two FrameReaders on separate threads against one shared Sequence while a third thread keeps
 * calling reset on one of them, and counts every load that returns the wrong frame. Each of the
 * six FITS frames is filled with its own index, so the first read-back sample tells which frame
 * was loaded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "fitsFile.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "testData.h"
#include "watchdog.h"

namespace kelvo {
namespace {

// Two readers on two threads share one sequence (and its size lock) while a third
// thread keeps resetting one of them: every load still gives the right frame.
TEST(FrameReaderConcurrencyTest, SharedSequenceAndResetFromAnotherThread) {
  test::Watchdog watchdog(std::chrono::seconds(120), "frame reader concurrency");
  test::TempDir dir;
  constexpr int kFrames = 6;
  std::vector<std::string> paths;
  for (int i = 0; i < kFrames; ++i) {
    paths.push_back((dir.path() / ("f" + std::to_string(i) + ".fit")).string());
    // Every byte of frame i is i, so its first sample reads back as i / 255.
    test::writeFitsFile(paths.back(), test::imageCards(8, 24, 16), std::string(24 * 16, static_cast<char>(i)));
  }
  Sequence sequence(paths);
  FrameReader first(test::gpu());
  FrameReader second(test::gpu());
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};

  auto loadAll = [&](FrameReader& reader) {
    std::vector<float> pixels(24 * 16 * 4);
    for (int round = 0; round < 4; ++round) {
      for (int i = 0; i < kFrames; ++i) {
        for (int repeat = 0; repeat < 2; ++repeat) {
          // Each frame is loaded twice in a row, so a repeated load of the same index is also
          // checked while resets happen.
          const LoadedFrame frame = reader.load(sequence, i, FrameLoad::Raw, nullptr, nullptr);
          frame.image->readback(pixels.data());
          if (pixels[0] != i / 255.0f) ++wrong;
        }
        // Stages the next index, wrapping to 0 after frame 5, between loads, so staging, loading
        // and resets interleave.
        reader.stage(sequence, (i + 1) % kFrames);
      }
    }
  };
  std::thread resetter([&] {
    while (!done.load()) {
      first.reset();
      std::this_thread::yield();
    }
  });
  std::thread other([&] { loadAll(second); });
  loadAll(first);
  other.join();
  // done is set only after both loaders have finished, so the resets run during every load.
  done = true;
  resetter.join();
  EXPECT_EQ(wrong.load(), 0);
  int w = 0, h = 0;
  // The shared sequence has recorded the frame size, 24 wide.
  ASSERT_TRUE(sequence.dimensions(w, h));
  EXPECT_EQ(w, 24);
  EXPECT_GE(first.generation(), 1u);
}

}  // namespace
}  // namespace kelvo

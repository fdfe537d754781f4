// The model runtime from two threads: runs take turns behind the one lock, and a run
// whose cancel flag is raised while it waits never starts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "errorOf.h"
#include "graxpert/gxRuntime.h"
#include "testModels.h"

namespace kelvo {
namespace {

using test::errorOf;
using test::ramp;

TEST(GxRuntimeConcurrencyTest, TwoThreadsRunInTurnAndAWaitingCancelStops) {
  const std::string conv = test::testModel("conv3").string();
  const std::vector<float> big = ramp(3 * 256 * 256);
  const std::vector<float> small = ramp(4);
  std::atomic<bool> firstDone{false};
  std::atomic<bool> stop{false};
  std::string busyError;
  std::thread busy([&] {
    std::vector<float> out;
    try {
      while (!stop) {
        gxRun(conv, big, {1, 3, 256, 256}, out, nullptr);
        firstDone = true;
      }
    } catch (const std::exception& e) {
      busyError = e.what();
      firstDone = true;
    }
  });
  while (!firstDone) std::this_thread::yield();

  // Another model's run waits its turn and then completes.
  std::vector<float> doubled;
  EXPECT_EQ(errorOf([&] { gxRun(test::testModel("x2").string(), small, {1, 1, 2, 2}, doubled, nullptr); }),
            "(no error)");
  EXPECT_EQ(doubled, std::vector<float>({-6.0f, -5.5f, -5.0f, -4.5f}));

  // A run whose flag is raised before its turn comes never starts. (Raised after the
  // thread starts, the flag could lose the race with the busy thread releasing the
  // runtime between its runs, and the run would complete.)
  std::atomic<bool> cancel{true};
  std::string waitingError;
  std::thread waiting([&] { waitingError = errorOf([&] { gxRun(conv, big, {1, 3, 256, 256}, doubled, &cancel); }); });
  waiting.join();
  stop = true;
  busy.join();
  EXPECT_EQ(waitingError, "cancelled");
  EXPECT_EQ(busyError, "");
}

}  // namespace
}  // namespace kelvo

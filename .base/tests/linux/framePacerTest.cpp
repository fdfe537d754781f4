#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framePacer.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;

TEST(FramePacerTest, DrawsOnlyWhenSomethingChanged) {
  FramePacer pacer;
  const Clock::time_point t0 = Clock::now();
  EXPECT_EQ(pacer.waitSeconds(t0), 0);  // the first pass draws at once
  ASSERT_TRUE(pacer.beginPass(t0));
  pacer.endPass(false);
  // Idle: no pass, and the loop sleeps until an event, however long that takes.
  EXPECT_FALSE(pacer.beginPass(t0 + 1s));
  EXPECT_EQ(pacer.waitSeconds(t0 + 1s), FramePacer::kUntilEvent);
  // Input draws one pass.
  pacer.noteInput();
  EXPECT_TRUE(pacer.beginPass(t0 + 2s));
  pacer.endPass(false);
  EXPECT_FALSE(pacer.beginPass(t0 + 3s));
  // Work still running keeps passes coming until it says it is done.
  pacer.noteInput();
  ASSERT_TRUE(pacer.beginPass(t0 + 4s));
  pacer.endPass(true);
  EXPECT_TRUE(pacer.beginPass(t0 + 5s));
  pacer.endPass(false);
  EXPECT_FALSE(pacer.beginPass(t0 + 6s));
}

TEST(FramePacerTest, AnAskedWakeDrawsOnceWhenDue) {
  FramePacer pacer;
  const Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(pacer.beginPass(t0));
  pacer.endPass(false);
  pacer.wakeAt(t0 + 400ms);  // a tooltip to show
  EXPECT_NEAR(pacer.waitSeconds(t0 + 100ms), 0.3, 1e-6);
  EXPECT_FALSE(pacer.beginPass(t0 + 399ms));
  EXPECT_TRUE(pacer.beginPass(t0 + 400ms));
  pacer.endPass(false);
  // Taken with the pass: idle again.
  EXPECT_FALSE(pacer.beginPass(t0 + 1s));
  EXPECT_EQ(pacer.waitSeconds(t0 + 1s), FramePacer::kUntilEvent);
}

TEST(FramePacerTest, PassesAreAtLeastTheMinimumIntervalApart) {
  FramePacer pacer;
  const Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(pacer.beginPass(t0));
  pacer.endPass(true);
  EXPECT_FALSE(pacer.beginPass(t0 + 3ms));
  EXPECT_NEAR(pacer.waitSeconds(t0 + 3ms), 0.005, 1e-6);
  EXPECT_TRUE(pacer.beginPass(t0 + FramePacer::kMinPassInterval));
  pacer.endPass(true);
  EXPECT_EQ(pacer.waitSeconds(t0 + 1s), 0);
}

TEST(FramePacerTest, PostFromAnotherThreadWakesAndDraws) {
  std::atomic<int> wakes{0};
  FramePacer pacer([&] { ++wakes; });
  const Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(pacer.beginPass(t0));
  pacer.endPass(false);
  std::thread([&] { pacer.post(); }).join();
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_EQ(pacer.waitSeconds(t0 + 1s), 0);
  EXPECT_TRUE(pacer.beginPass(t0 + 1s));
  pacer.endPass(false);
  EXPECT_FALSE(pacer.beginPass(t0 + 2s));
}

}  // namespace
}  // namespace kelvo

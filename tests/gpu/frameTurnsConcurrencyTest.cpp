// Window frames and other threads' batches on the one queue (a real swapchain under
// Xvfb): a frame never waits behind another thread's batch, which a test holds on
// the queue for as long as it likes (QueueHold). The frame is put off, the wake hook
// says when it may go, the next batch of another thread waits for it, and a turn the
// window does not take lapses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpuTestContext.h"
#include "logCapture.h"
#include "queueHold.h"
#include "requireInput.h"
#include "testWindow.h"
#include "watchdog.h"
#include "xvfbServer.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

struct Frames {
  std::atomic<int> recorded{0};
  // Runs inside the next frame's recording, once.
  std::function<void()> during;

  static void record(VkCommandBuffer, uint32_t, uint32_t, uint32_t, void* user) {
    auto* self = static_cast<Frames*>(user);
    ++self->recorded;
    if (self->during) std::exchange(self->during, nullptr)();
  }
};

class FrameTurnsTest : public ::testing::Test {
protected:
  void SetUp() override {
    REQUIRE_INPUT(window, "no X display (scripts/test runs Xvfb)");
    int width = 0, height = 0;
    window.framebufferSize(width, height);
    context = std::make_unique<GpuContext>(test::failingValidation());
    context->init(window.surface(), width, height);
    context->setFrameWakeHook([this] { ++wakes; });
    ASSERT_TRUE(context->draw(Frames::record, &frames, 1));
    ASSERT_EQ(frames.recorded, 1);
  }
  void TearDown() override { context.reset(); }

  // A batch of a thread of its own, submitted and waited for; `atSubmit` takes the
  // frames recorded when its submission went.
  std::thread batchOfAnotherThread(std::atomic<int>& atSubmit) {
    return std::thread([this, &atSubmit] {
      GpuBatch batch = context->beginBatch();
      context->submitAsync(batch);
      atSubmit = frames.recorded.load();
      context->wait(batch);
    });
  }

  test::Watchdog watchdog{120s, "FrameTurnsTest"};
  test::TestWindow window{320, 240};
  std::unique_ptr<GpuContext> context;
  Frames frames;
  std::atomic<int> wakes{0};
};

TEST_F(FrameTurnsTest, AFrameWaitsForNoBatchOfAnotherThreadAndGoesWhenItEnds) {
  {
    test::QueueHold hold(*context);
    // Changed frames, each put off at once: nothing is recorded, nobody is woken yet.
    EXPECT_FALSE(context->draw(Frames::record, &frames, 2));
    EXPECT_FALSE(context->draw(Frames::record, &frames, 3));
    EXPECT_EQ(frames.recorded, 1);
    EXPECT_EQ(wakes, 0);
    hold.release();
    ASSERT_TRUE(test::pollUntil([&] { return wakes > 0; })) << "no wake when the batch ended";
    EXPECT_FALSE(hold.gaveUp()) << "a frame waited for the batch";
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(context->draw(Frames::record, &frames, 3));
    EXPECT_EQ(frames.recorded, 2);
  }
  // Nothing else runs: frames go as before, an unchanged one is not drawn.
  EXPECT_TRUE(context->draw(Frames::record, &frames, 3));
  EXPECT_TRUE(context->draw(Frames::record, &frames, 4));
  EXPECT_EQ(frames.recorded, 3);
  EXPECT_EQ(wakes, 1);
}

TEST_F(FrameTurnsTest, AnotherThreadsNextBatchGoesAfterThePutOffFrame) {
  context->setFrameTurnLimit(1h);
  test::QueueHold hold(*context);
  EXPECT_FALSE(context->draw(Frames::record, &frames, 2));
  std::atomic<int> atSubmit{-1};
  std::thread other = batchOfAnotherThread(atSubmit);
  hold.release();
  ASSERT_TRUE(test::pollUntil([&] { return wakes > 0; })) << "no wake when the batch ended";
  EXPECT_TRUE(context->draw(Frames::record, &frames, 2));
  other.join();
  EXPECT_FALSE(hold.gaveUp());
  EXPECT_EQ(atSubmit, 2) << "the other thread's batch went before the frame that waited for the queue";
}

TEST_F(FrameTurnsTest, ATurnTheWindowDoesNotTakeLapses) {
  test::LogCapture log;
  context->setFrameTurnLimit(1ms);
  test::QueueHold hold(*context);
  EXPECT_FALSE(context->draw(Frames::record, &frames, 2));
  std::atomic<int> atSubmit{-1};
  std::thread other = batchOfAnotherThread(atSubmit);
  hold.release();
  // The window is woken but draws nothing: the other thread goes on by itself.
  other.join();
  EXPECT_EQ(atSubmit, 1);
  EXPECT_GE(log.count("[gpu] the window's frame did not take its turn"), 1) << log.text();
  EXPECT_TRUE(context->draw(Frames::record, &frames, 2));
  EXPECT_EQ(frames.recorded, 2);
}

// A batch that lands on the queue while the frame records (its turn lapsed) is ahead
// of the frame: the frame is not presented behind it but by the draw after it ended.
TEST_F(FrameTurnsTest, AFrameBehindAnotherThreadsBatchIsPresentedWhenItEnds) {
  context->setFrameTurnLimit(1ms);
  std::unique_ptr<test::QueueHold> hold;
  frames.during = [&] { hold = std::make_unique<test::QueueHold>(*context); };
  EXPECT_FALSE(context->draw(Frames::record, &frames, 2));
  ASSERT_TRUE(hold);
  EXPECT_EQ(frames.recorded, 2);
  // Still behind the batch: not presented yet, nothing recorded again.
  EXPECT_FALSE(context->draw(Frames::record, &frames, 3));
  hold->release();
  ASSERT_TRUE(test::pollUntil([&] { return wakes > 0; })) << "no wake when the batch ended";
  EXPECT_FALSE(hold->gaveUp());
  // The waiting frame (content 2) is presented; the content asked for now is drawn.
  EXPECT_TRUE(context->draw(Frames::record, &frames, 3));
  EXPECT_EQ(frames.recorded, 3);
  EXPECT_TRUE(context->draw(Frames::record, &frames, 3));
  EXPECT_EQ(frames.recorded, 3);
}

}  // namespace
}  // namespace kelvo

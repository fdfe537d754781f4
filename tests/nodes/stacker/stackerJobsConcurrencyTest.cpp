// Cancelling the stacker's jobs in each phase, removing the node while one runs, and
// other work on the GPU thread while a job runs, with real threads (run under
// ThreadSanitizer and AddressSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "gpuGate.h"
#include "nodes/operationQueue.h"
#include "stackerScene.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::kFrames;
using test::StackerJobsTest;

// A cancel seen in any phase returns the node to idle with the queue free; a stack made
// before stays. (A phase too short to be seen from here runs to its end.)
TEST_F(StackerJobsTest, CancelInEachPhase) {
  writeSet();
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  link(1, flats);
  link(2, darks);
  stacker.setCacheDirectory(cache.path().string());
  OperationQueue queue;
  stacker.setOperationQueue(&queue);
  const auto cancelAt = [&](int target) {
    bool seen = false;
    pumpUntil([&] {
      seen = seen || stacker.phase() == target;
      if (seen) stacker.requestCancel();
      return stacker.phase() == NodeDSOStacker::idle && !stacker.integrateTicketHeld();
    });
    EXPECT_FALSE(stacker.operationPending());
    EXPECT_FALSE(stacker.viewportBusy());
  };

  for (int target = NodeDSOStacker::buildingDark; target <= NodeDSOStacker::matching; ++target) {
    SCOPED_TRACE(target);
    stacker.start();
    cancelAt(target);
  }
  registerAndWait(stacker);
  ASSERT_TRUE(stacker.registered());
  integrateAndWait(stacker);
  ASSERT_TRUE(stacker.stack());
  const uint64_t generation = stacker.stackGeneration();
  stacker.setDebayer(2);
  for (int target = NodeDSOStacker::integrateStats; target <= NodeDSOStacker::integrateClip; ++target) {
    SCOPED_TRACE(target);
    stacker.startIntegrate();
    cancelAt(target);
    EXPECT_TRUE(stacker.stack());
    EXPECT_EQ(stacker.stackGeneration(), generation);
  }
  stacker.setOperationQueue(nullptr);
}

TEST_F(StackerJobsTest, CancelAndRemoval) {
  writeSet();
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  stacker.setCacheDirectory(cache.path().string());
  registerAndWait(stacker);
  ASSERT_TRUE(stacker.registered());

  // Cancelling a registration of the same inputs brings the stored one back.
  stacker.start();
  EXPECT_NE(stacker.phase(), NodeDSOStacker::idle);
  stacker.requestCancel();
  stacker.requestCancel();
  pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle; });
  EXPECT_TRUE(stacker.registered());
  EXPECT_EQ(stacker.viewportStatus(), "Integrate");

  // Cancelling an integration keeps the queue free and no stack.
  OperationQueue queue;
  stacker.setOperationQueue(&queue);
  stacker.startIntegrate();
  stacker.requestCancel();
  pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle && !stacker.integrateTicketHeld(); });
  EXPECT_FALSE(stacker.operationPending());
  EXPECT_FALSE(stacker.stack());
  stacker.setOperationQueue(nullptr);

  // Removing the node mid-job drops its late results and waits for its task.
  stacker.start();
  node.reset();
  mainQueue.pump();
}

// A finished stack reaches the window's thread written to the cache and digested: the
// thread takes it (and records it) without waiting for the GPU thread, which the test
// holds meanwhile.
TEST_F(StackerJobsTest, AFinishedStackIsTakenWithoutWaitingForTheGpuThread) {
  writeSet();
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  stacker.setCacheDirectory(cache.path().string());
  registerAndWait(stacker);
  ASSERT_TRUE(stacker.registered());

  stacker.startIntegrate();
  pumpThroughLook(stacker);
  // The job is one task of "background": a task posted after it runs once it has ended.
  std::atomic<bool> ended{false};
  background.post([&] { ended = true; });
  while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_FALSE(stacker.stack());
  {
    test::GpuGate gate(gpuService, std::chrono::seconds(5));
    pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle && !stacker.integrateTicketHeld(); });
    EXPECT_FALSE(gate.gaveUp()) << "the window's thread waited for the GPU thread to take the stack";
  }
  ASSERT_TRUE(stacker.stack());
  ASSERT_TRUE(fs::exists(cacheFile("stack.fit")));
  EXPECT_EQ(stacker.integrated().stackDigest, fileDigest(cacheFile("stack.fit")));
}

// Work handed to the GPU thread while a job runs (the frame strip's preview, another
// node's job) runs between the job's frames, not after a whole pass: a task that puts
// itself back on the thread's queue finds the phase part done.
TEST_F(StackerJobsTest, OtherGpuWorkRunsBetweenTheFramesOfAJob) {
  writeSet();
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  link(1, flats);
  link(2, darks);
  stacker.setCacheDirectory(cache.path().string());
  OperationQueue queue;
  stacker.setOperationQueue(&queue);

  // 1 when the probe found the phase part done, 0 when the job left it unseen.
  const auto probeDuring = [&](int phase, int frames, const std::function<void()>& startJob) {
    std::atomic<int> found{-1};
    std::function<void()> probe = [&] {
      const int now = stacker.phase(), done = stacker.phaseDone();
      if (now == phase && done > 0 && done < frames) {
        found = 1;
      } else if (now == NodeDSOStacker::idle || (now > phase && now != NodeDSOStacker::checking)) {
        found = 0;
      } else {
        gpuService.post(probe);
      }
    };
    startJob();
    gpuService.post(probe);
    pumpUntil([&] { return found >= 0; });
    pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle && !stacker.integrateTicketHeld(); });
    return found.load();
  };

  EXPECT_EQ(probeDuring(NodeDSOStacker::detecting, kFrames, [&] { stacker.start(); }), 1);
  ASSERT_TRUE(stacker.registered());
  // The truncated light is left out of the stack.
  EXPECT_EQ(probeDuring(NodeDSOStacker::integrateStats, kFrames - 1, [&] { stacker.startIntegrate(); }), 1);
  EXPECT_TRUE(stacker.stack());
  stacker.setOperationQueue(nullptr);
}

}  // namespace
}  // namespace kelvo

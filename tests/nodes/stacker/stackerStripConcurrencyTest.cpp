// The strip's frames load on the GPU thread while the caller goes on: bursts of choices
// load only the latest frame, a frame in flight is dropped when the strip closes, the
// lights change or the node goes, a frame chosen while the masters are built shows once
// they are ready, and a stack finished during a burst is shown. Run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "gpuGate.h"
#include "stackerStripFixture.h"

namespace kelvo {
namespace {

// Holds every worker of a pool until released (at the latest when it goes), so that a
// job's matching waits.
class PoolGate {
public:
  explicit PoolGate(ThreadPool& pool) : workers_(pool.threadCount()) {
    for (size_t k = 0; k < workers_; ++k) {
      pool.post([this] {
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
      });
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_ == workers_; });
  }
  ~PoolGate() { release(); }
  PoolGate(const PoolGate&) = delete;
  PoolGate& operator=(const PoolGate&) = delete;

  void release() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

private:
  const size_t workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t held_ = 0;
  bool open_ = false;
};

class StackerStripLoads : public test::StackerStripFixture {
protected:
  // Attached to `n` lights, the first frame shown.
  NodeDSOStacker& attached(int n) {
    NodeDSOStacker& stacker = makeNode();
    link(0, writeLights("light", n));
    attach(stacker);
    showsFrame(0);
    return stacker;
  }
};

// Each burst starts while the GPU thread is busy (a job's step): its first choice is
// asked for at a pass of the loop, so it waits behind the busy thread, and the rest of
// the burst follows.
TEST_F(StackerStripLoads, ABurstOfChoicesLoadsOnlyTheLatestFrame) {
  using Choose = std::function<void(NodeDSOStacker&)>;
  struct Burst {
    const char* what;
    Choose first;  // then a pass of the loop
    Choose rest;
    int last;    // the frame chosen last
    int shown;   // frames the viewport is given at most
    int loaded;  // frames loaded at most
  };
  const auto none = [](NodeDSOStacker&) {};
  const Burst bursts[] = {
      {"a hundred steps in one batch of events", none,
       [](NodeDSOStacker& s) {
         for (int k = 0; k < 100; ++k) s.stepStrip(k % 5 < 3 ? 1 : -1);
       },
       20, 1, 1},
      {"a hundred steps forward and back", [](NodeDSOStacker& s) { s.stepStrip(1); },
       [](NodeDSOStacker& s) {
         for (int k = 1; k < 100; ++k) s.stepStrip(k % 5 < 3 ? 1 : -1);
       },
       20, 2, 2},
      {"the same frame chosen again and again", [](NodeDSOStacker& s) { s.stepStrip(1); },
       [](NodeDSOStacker& s) {
         for (int k = 0; k < 99; ++k) s.showFrame(1);
       },
       1, 1, 1},
      {"away and back to the frame shown", [](NodeDSOStacker& s) { s.stepStrip(1); },
       [](NodeDSOStacker& s) { s.stepStrip(-1); }, 0, 0, 1},
      {"last and first in turn", [](NodeDSOStacker& s) { s.jumpStrip(true); },
       [](NodeDSOStacker& s) {
         for (int k = 0; k < 50; ++k) {
           s.jumpStrip(false);
           s.jumpStrip(true);
         }
       },
       23, 1, 1},
  };
  NodeDSOStacker& stacker = attached(24);
  for (const Burst& b : bursts) {
    SCOPED_TRACE(b.what);
    stacker.jumpStrip(false);
    settle();
    ASSERT_EQ(preview.index(), 0);
    const int before = shows;
    const uint64_t loads = preview.loader()->loads();
    {
      test::GpuGate gate(gpuService);
      b.first(stacker);
      mainQueue.pump();
      b.rest(stacker);
      EXPECT_EQ(strip.shown().index, b.last);  // the strip follows at once
      gate.release();
      EXPECT_FALSE(gate.gaveUp()) << "a choice waited for the GPU thread";
    }
    settle();
    EXPECT_EQ(preview.index(), b.last);
    EXPECT_EQ(shownNames.back(), name(b.last));
    EXPECT_LE(shows - before, b.shown);
    EXPECT_LE(preview.loader()->loads() - loads, static_cast<uint64_t>(b.loaded));
  }
}

// A frame in flight is dropped when the strip closes, and shown only for the lights it
// belongs to.
TEST_F(StackerStripLoads, AFrameInFlightFollowsTheStrip) {
  NodeDSOStacker& stacker = attached(3);
  const int before = shows;
  {
    test::GpuGate gate(gpuService);
    stacker.stepStrip(1);
    mainQueue.pump();  // the frame's load waits behind the gate
    link(0, writeLights("other", 3));
    stacker.evaluate();  // the strip follows the new lights at the kept index
    EXPECT_EQ(strip.shown().index, 1);
    EXPECT_FALSE(gate.gaveUp());
  }
  showsFrame(1);
  EXPECT_EQ(shownNames.back(), "other1.fit");
  for (int k = before; k < shows; ++k) EXPECT_EQ(shownNames[k].rfind("other", 0), 0u) << shownNames[k];

  const int open = shows;
  {
    test::GpuGate gate(gpuService);
    stacker.stepStrip(1);
    mainQueue.pump();
    strip.owner->requestClose();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(gate.gaveUp());
  }
  settle();
  EXPECT_EQ(shows, open);
  EXPECT_EQ(preview.index(), 1);
}

// The node removed while its frame loads waits for the load and takes no result.
TEST_F(StackerStripLoads, ANodeRemovedWhileItsFrameLoads) {
  NodeDSOStacker& stacker = attached(3);
  stacker.stepStrip(2);
  mainQueue.pump();  // the load starts
  node.reset();
  const int removed = shows;
  settle();
  EXPECT_EQ(shows, removed);
}

// The node removed while its frame's load waits for the GPU thread (a large frame loads
// for seconds): the removing thread, the window's, goes on running the context's wait
// hook, which reads the window's events, until the load has ended.
TEST_F(StackerStripLoads, ANodeRemovedWhileItsFrameWaitsKeepsReadingEvents) {
  NodeDSOStacker& stacker = attached(3);
  std::atomic<int> served{0};
  {
    test::GpuGate gate(gpuService, std::chrono::seconds(5));
    stacker.stepStrip(2);
    mainQueue.pump();  // the load waits behind the gate
    // The hook stands in for the window's event reading; the first time it runs, the
    // GPU thread's work in front of the load ends.
    test::gpu().setWaitHook([&] {
      if (++served == 1) gate.release();
    });
    node.reset();
    test::gpu().setWaitHook({});
    EXPECT_FALSE(gate.gaveUp()) << "the removal waited for the load without reading events";
  }
  EXPECT_GT(served, 0);
}

// A frame chosen while the calibration masters are built is shown once they are ready,
// while the job goes on: its matching is held here, so the job cannot end first.
TEST_F(StackerStripLoads, AFrameChosenWhileTheMastersAreBuiltShowsOnceTheyAreReady) {
  NodeDSOStacker& stacker = attached(3);
  link(2, writeLights("dark", 3));
  stacker.setCacheDirectory(cache.path().string());
  const int before = shows;
  PoolGate matching(pool);
  {
    test::GpuGate gate(gpuService);  // the masters wait for the GPU thread
    stacker.start();
    pumpThroughLook(stacker);
    ASSERT_EQ(stacker.phase(), NodeDSOStacker::buildingDark);
    stacker.stepStrip(1);
    EXPECT_EQ(strip.shown().index, 1);
  }
  pumpUntil([&] { return stacker.phase() == NodeDSOStacker::matching; });
  settle();
  EXPECT_EQ(stacker.phase(), NodeDSOStacker::matching);
  EXPECT_EQ(shows, before + 1);
  ASSERT_FALSE(shownNames.empty());
  EXPECT_EQ(shownNames.back(), name(1));
  matching.release();
  pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle; });
  settle();
  EXPECT_EQ(shows, before + 1);  // not shown again when the job ends
}

// A stack finished while the user keeps choosing frames closes the strip at once: the
// choices queue no loads, so each pass of the loop hands over one frame at most.
TEST_F(StackerStripLoads, AStackFinishedDuringABurstIsShown) {
  NodeDSOStacker& stacker = registeredAndAttached(4);
  ASSERT_TRUE(stacker.registered());
  showsFrame(0);

  const int before = shows;
  int passes = 0;
  stacker.startIntegrate();
  while (strip.owner) {
    for (int k = 0; k < 100; ++k) stacker.stepStrip(k % 2 ? -1 : 1);
    mainQueue.pump();
    ++passes;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(closedFor, &stacker.output(0));
  EXPECT_TRUE(stacker.stack());
  EXPECT_LE(shows - before, passes);
  const int closed = shows;
  settle();
  EXPECT_EQ(shows, closed);  // a frame in flight at the close is not shown
  pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle && !stacker.integrateTicketHeld(); });
  stacker.setOperationQueue(nullptr);
}

}  // namespace
}  // namespace kelvo

// Queue and pool behaviour that involves several threads; also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/threadName.h"
#include "common/threadPool.h"
#include "common/threadQueue.h"
#include "errorOf.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

// The first task blocks the worker on a gate, so the three counting tasks are still queued when
// stop is called.
TEST(ThreadQueueConcurrency, StopWithoutForceRunsQueuedTasks) {
  ThreadQueue queue;
  queue.start("background", false);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> ran{0};
  queue.post([open] { open.wait(); });
  for (int i = 0; i < 3; ++i) queue.post([&] { ++ran; });
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    gate.set_value();
  });
  // stop(false) returns only after every queued task has run, so the count reads 3 right after it.
  queue.stop(false);
  opener.join();
  EXPECT_EQ(ran.load(), 3);
  queue.post([&] { ++ran; });  // stopped: dropped, so a restarted queue has nothing to run
  // A stopped queue can be started again; it runs nothing posted while stopped.
  queue.start("background", false);
  queue.stop(false);
  EXPECT_EQ(ran.load(), 3);
}

TEST(ThreadQueueConcurrency, StopWithForceDropsQueuedTasks) {
  ThreadQueue queue;
  queue.start("background", false);
  std::promise<void> started;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> ran{0};
  // started tells the caller the worker holds the first task, so the other three are surely queued
  // when stop(true) is called.
  queue.post([&started, open] {
    started.set_value();
    open.wait();
  });
  for (int i = 0; i < 3; ++i) queue.post([&] { ++ran; });
  started.get_future().wait();
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    gate.set_value();
  });
  // stop(true) drops the queued tasks but still waits for the running one, which ends once the
  // gate opens.
  queue.stop(true);
  opener.join();
  EXPECT_EQ(ran.load(), 0);
}

TEST(ThreadQueueConcurrency, BlockingStartRunsOnCallerAndNamesIt) {
  ThreadQueue queue;
  std::string name;
  // start with blocking true runs the loop on its caller, so it gets its own thread; running()
  // turns true once the loop is up.
  std::thread runner([&] { queue.start("gpu", true); });
  while (!queue.running()) std::this_thread::yield();
  queue.post([&] { name = getThreadName(); });
  queue.stop(false);  // the loop runs the posted task, then returns from start
  runner.join();
  EXPECT_EQ(name, "gpu");
}

TEST(ThreadQueueConcurrency, ManyPostersKeepEveryTask) {
  ThreadQueue queue;
  queue.start("background", false);
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) queue.post([&] { ++ran; });
    });
  }
  for (auto& p : posters) p.join();
  queue.stop(false);
  EXPECT_EQ(ran.load(), 4000);
}

TEST(ThreadQueueConcurrency, PostHookWakesTheOwnerOncePerPostFromAnyThread) {
  ThreadQueue queue;
  queue.startPassive("main");
  std::atomic<int> wakes{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 500; ++i) queue.post([] {});
    });
  }
  // Set while the posters run: a post sees either no hook or the whole one.
  queue.setPostHook([&] { ++wakes; });
  for (auto& p : posters) p.join();
  const int seen = wakes.load();
  // At most one wake per post; posts made before the hook was set wake nobody.
  EXPECT_LE(seen, 1500);
  queue.post([] {});
  // Once the hook is set, each post wakes it exactly once.
  EXPECT_EQ(wakes.load(), seen + 1);
  queue.setPostHook(nullptr);
  // A null hook means posts wake nobody.
  queue.post([] {});
  EXPECT_EQ(wakes.load(), seen + 1);
  // A stopped queue drops the task and wakes nobody.
  queue.setPostHook([&] { ++wakes; });
  queue.stop(true);
  queue.post([] {});
  EXPECT_EQ(wakes.load(), seen + 1);
}

TEST(ThreadPoolConcurrency, RunCallsEveryIndexAndRethrowsFirstFailure) {
  ThreadPool pool(4, "workers");
  // Atomics because four workers write the counters; each index must be called exactly once.
  std::vector<std::atomic<int>> calls(100);
  pool.run(calls.size(), [&](size_t i) { ++calls[i]; });
  for (auto& c : calls) EXPECT_EQ(c.load(), 1);

  // One worker: calls run in index order, so the first stored failure is call 1's.
  ThreadPool single(1, "single");
  std::atomic<int> ran{0};
  // run still calls all five indices after a failure, then rethrows only the first stored error.
  EXPECT_EQ(test::errorOf([&] {
              single.run(5, [&](size_t i) {
                ++ran;
                if (i == 1 || i == 3) throw error_t("call %zu failed", i);
              });
            }),
            "call 1 failed");
  EXPECT_EQ(ran.load(), 5);
}

TEST(ThreadPoolConcurrency, ForcedStopDuringRunThrowsInsteadOfHanging) {
  ThreadPool pool(1, "workers");
  std::promise<void> started;
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  // run blocks until its calls end, so it runs on an async thread while this thread stops the
  // pool.
  auto loop = std::async(std::launch::async, [&] {
    pool.run(10, [&](size_t i) {
      if (i == 0) {
        started.set_value();
        while (!release.load()) std::this_thread::sleep_for(1ms);
      }
      ++ran;
    });
  });
  started.get_future().wait();
  // stop(true) waits for call 0 to end, so it runs on its own thread while call 0 spins.
  std::thread stopper([&] { pool.stop(true); });
  // The stop drops the queued calls as it turns the pool off; only then may call 0 end.
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (pool.running() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(pool.running());
  release = true;
  stopper.join();
  ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);
  // The interrupted run throws instead of waiting; ran at 1 shows the other nine calls were
  // dropped.
  EXPECT_EQ(test::errorOf([&] { loop.get(); }), "thread pool stopped");
  EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadPoolConcurrency, PostedFailuresAreSwallowedAndPoolRestarts) {
  ThreadPool pool(2, "workers");
  std::atomic<int> ran{0};
  // A thrown error_t or a thrown int in a posted task does not stop the workers; all ten counting
  // tasks still run.
  pool.post([] { throw error_t("boom"); });
  pool.post([] { throw 5; });
  for (int i = 0; i < 10; ++i) pool.post([&] { ++ran; });
  pool.stop(false);
  EXPECT_EQ(ran.load(), 10);
  // A stopped pool throws error_t from both post and run.
  EXPECT_THROW(pool.post([] {}), error_t);
  EXPECT_THROW(pool.run(1, [](size_t) {}), error_t);
  // start takes a new thread count, so a restarted pool can differ in size.
  pool.start(3);
  EXPECT_EQ(pool.threadCount(), 3u);
  pool.run(8, [&](size_t) { ++ran; });
  EXPECT_EQ(ran.load(), 18);
}

}  // namespace
}  // namespace kelvo

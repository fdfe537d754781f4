#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "common/threadPool.h"
#include "common/threadQueue.h"

namespace kelvo {
namespace {

TEST(ThreadQueueTest, PostBeforeStartIsDropped) {
  ThreadQueue queue;
  int ran = 0;
  queue.post([&] { ++ran; });
  queue.startPassive("main");
  queue.pump();
  EXPECT_EQ(ran, 0);
}

TEST(ThreadQueueTest, PumpRunsTasksPostedMeanwhileInOrder) {
  ThreadQueue queue;
  queue.startPassive("main");
  std::vector<int> order;
  queue.post([&] {
    order.push_back(1);
    queue.post([&] { order.push_back(3); });
  });
  queue.post([&] { order.push_back(2); });
  queue.pump();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ThreadQueueTest, FailureInPumpPropagatesAndKeepsTheRest) {
  ThreadQueue queue;
  queue.startPassive("main");
  int ran = 0;
  queue.post([] { throw std::runtime_error("task failed"); });
  queue.post([&] { ++ran; });
  EXPECT_THROW(queue.pump(), std::runtime_error);
  EXPECT_EQ(ran, 0);
  queue.pump();
  EXPECT_EQ(ran, 1);
}

TEST(ThreadQueueTest, PassiveStopKeepsOrDropsQueuedTasks) {
  ThreadQueue queue;
  queue.startPassive("main");
  int ran = 0;
  queue.post([&] { ++ran; });
  queue.stop(false);  // still queued, runs at the next pump
  queue.pump();
  EXPECT_EQ(ran, 1);
  queue.stop(false);  // twice: no effect
  queue.startPassive("main");
  queue.post([&] { ++ran; });
  queue.stop(true);
  queue.pump();
  EXPECT_EQ(ran, 1);
}

TEST(ThreadPoolTest, EmptyRunReturnsEvenWhenStopped) {
  ThreadPool pool(1);
  pool.stop(false);
  int called = 0;
  pool.run(0, [&](size_t) { ++called; });
  EXPECT_EQ(called, 0);
  EXPECT_GE(ThreadPool::defaultThreadCount(), 1u);
}

}  // namespace
}  // namespace kelvo

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/threadName.h"
#include "common/threadQueue.h"
#include "gpu/gpuService.h"
#include "logCapture.h"
#include "watchdog.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

// A gate the GPU thread waits at until the test opens it.
class Gate {
public:
  void wait() {
    std::unique_lock lock(mutex_);
    open_.wait(lock, [this] { return isOpen_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      isOpen_ = true;
    }
    open_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable open_;
  bool isOpen_ = false;
};

std::string runSyncMessage(GpuService& service, GpuService::Task task) {
  try {
    service.runSync(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "ok";
}

TEST(GpuServiceTest, RunsTasksOnItsThreadAndRethrows) {
  test::Watchdog watchdog(60s, "GpuServiceTest.RunsTasksOnItsThreadAndRethrows");
  test::LogCapture log;
  GpuService service(nullptr);
  service.runSync({});  // empty: returns without a thread
  service.start();
  service.start();  // second start: nothing
  std::string threadName;
  std::thread::id taskThread;
  service.runSync([&] {
    threadName = getThreadName();
    taskThread = std::this_thread::get_id();
  });
  EXPECT_EQ(threadName, "gpu");
  EXPECT_NE(taskThread, std::this_thread::get_id());
  EXPECT_EQ(runSyncMessage(service, [] { throw error_t("boom %d", 7); }), "boom 7");
  // Nested: the inner task runs inline on the GPU thread, before the outer one ends.
  std::vector<int> order;
  service.runSync([&] {
    order.push_back(1);
    service.runSync([&] {
      order.push_back(2);
      EXPECT_EQ(std::this_thread::get_id(), taskThread);
    });
    order.push_back(3);
    EXPECT_EQ(runSyncMessage(service, [] { throw std::runtime_error("inner"); }), "inner");
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  service.stop(false);
  service.stop(false);
  EXPECT_EQ(log.count("[gpu-service:gpu] ready"), 1) << log.text();
  EXPECT_EQ(log.count("[gpu-service:gpu] stopped"), 1) << log.text();
}

TEST(GpuServiceTest, RunSyncWhileNotRunningFailsAtOnce) {
  test::Watchdog watchdog(60s, "GpuServiceTest.RunSyncWhileNotRunningFailsAtOnce");
  GpuService service(nullptr);
  bool ran = false;
  EXPECT_EQ(runSyncMessage(service, [&] { ran = true; }), "gpu service is not running");
  service.start("gpu-test");
  EXPECT_EQ(runSyncMessage(service, [&] { ran = true; }), "ok");
  EXPECT_TRUE(ran);
  service.stop(true);
  ran = false;
  EXPECT_EQ(runSyncMessage(service, [&] { ran = true; }), "gpu service is not running");
  EXPECT_FALSE(ran);
  service.start();  // a stopped service starts again
  EXPECT_EQ(runSyncMessage(service, [&] { ran = true; }), "ok");
}

// Three callers wait in runSync while the GPU thread is held at a gate; then the
// service stops. Returns each caller's outcome.
std::vector<std::string> stopWithWaitingCallers(bool force, std::atomic<int>& ran) {
  GpuService service(nullptr);
  service.start();
  Gate gate;
  service.post([&] { gate.wait(); });
  std::atomic<int> entered{0};
  std::vector<std::string> results(3);
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&, i] {
      ++entered;
      results[i] = runSyncMessage(service, [&] { ++ran; });
    });
  }
  while (entered.load() < 3) std::this_thread::yield();
  // runSync posts right after `entered` is counted; give the callers time to queue.
  std::this_thread::sleep_for(200ms);
  std::thread stopper([&] { service.stop(force); });
  if (force) {
    // Dropped tasks release their callers at once, while the GPU thread still waits.
    for (auto& caller : callers) caller.join();
    gate.open();
  } else {
    gate.open();
    for (auto& caller : callers) caller.join();
  }
  stopper.join();
  return results;
}

TEST(GpuServiceTest, StopWithoutForceServesWaitingCallers) {
  test::Watchdog watchdog(60s, "GpuServiceTest.StopWithoutForceServesWaitingCallers");
  std::atomic<int> ran{0};
  const std::vector<std::string> results = stopWithWaitingCallers(false, ran);
  EXPECT_EQ(results, (std::vector<std::string>{"ok", "ok", "ok"}));
  EXPECT_EQ(ran.load(), 3);
}

TEST(GpuServiceTest, ForcedStopFailsWaitingCallers) {
  test::Watchdog watchdog(60s, "GpuServiceTest.ForcedStopFailsWaitingCallers");
  std::atomic<int> ran{0};
  const std::vector<std::string> results = stopWithWaitingCallers(true, ran);
  for (const std::string& result : results) EXPECT_EQ(result, "gpu service is not running");
  EXPECT_EQ(ran.load(), 0);
}

TEST(GpuServiceTest, PostAndPostMain) {
  test::Watchdog watchdog(60s, "GpuServiceTest.PostAndPostMain");
  ThreadQueue main;
  main.startPassive("main");
  GpuService service(&main);
  std::atomic<int> posted{0};
  service.post([&] { ++posted; });  // not running: dropped
  service.start();
  service.post([&] { ++posted; });
  bool onMain = false;
  service.postMain([&] { onMain = true; });
  service.runSync([] {});  // the posted task ran before this one
  EXPECT_EQ(posted.load(), 1);
  EXPECT_FALSE(onMain);
  main.pump();
  EXPECT_TRUE(onMain);
  service.stop(false);
  main.stop(true);
}

}  // namespace
}  // namespace kelvo

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "errorOf.h"
#include "helperStandIns.h"
#include "testData.h"

namespace kelvo {
namespace {

using Clock = std::chrono::steady_clock;

// Runs `run` with a cancel flag that another thread sets `delay` after `readyFile` was
// written (when given; a loaded machine can take longer than the delay to start a
// shell), and returns the failure text and the seconds from the flag to the end of the
// call.
struct Cancelled {
  std::string failure;
  double secondsAfterFlag = 0;
};

Cancelled cancelRunAfter(const std::function<void(const std::atomic<bool>& cancel)>& run,
                         std::chrono::milliseconds delay, const std::filesystem::path& readyFile = {}) {
  std::atomic<bool> cancel{false};
  std::atomic<int64_t> flaggedAt{0};
  std::thread canceller([&] {
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(60);
    while (!readyFile.empty() && Clock::now() < giveUp) {
      std::error_code error;
      if (std::filesystem::file_size(readyFile, error) > 0 && !error) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(delay);
    flaggedAt = Clock::now().time_since_epoch().count();
    cancel = true;
  });
  Cancelled result;
  result.failure = test::errorOf([&] { run(cancel); });
  const Clock::time_point ended = Clock::now();
  canceller.join();
  result.secondsAfterFlag =
      std::chrono::duration<double>(ended - Clock::time_point(Clock::duration(flaggedAt.load()))).count();
  return result;
}

// runProcess of the sh script, cancelled as cancelRunAfter does.
Cancelled cancelAfter(const std::string& script, std::chrono::milliseconds delay,
                      const std::filesystem::path& readyFile = {}) {
  return cancelRunAfter([&](const std::atomic<bool>& cancel) { runProcess("/bin/sh", {"-c", script}, {}, cancel); },
                        delay, readyFile);
}

bool processGone(const std::string& pid) {
  // A zombie keeps its /proc entry until it is reaped.
  return !std::filesystem::exists("/proc/" + pid);
}

std::string readPid(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string pid;
  in >> pid;
  return pid;
}

TEST(RunProcessCancel, SleepingChildEndsSoon) {
  const test::TempDir dir;
  const auto pidFile = dir.path() / "pid";
  const Cancelled result =
      cancelAfter("echo $$ > '" + pidFile.string() + "'; exec sleep 30", std::chrono::milliseconds(300), pidFile);
  EXPECT_EQ(result.failure, "cancelled");
  EXPECT_LT(result.secondsAfterFlag, 1.0);
  const std::string pid = readPid(pidFile);
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(processGone(pid));
}

TEST(RunProcessCancel, ChildIgnoringTerminationIsKilled) {
  const test::TempDir dir;
  const auto pidFile = dir.path() / "pid";
  const Cancelled result = cancelAfter(
      "trap '' TERM; echo $$ > '" + pidFile.string() + "'; exec sleep 30", std::chrono::milliseconds(300), pidFile);
  EXPECT_EQ(result.failure, "cancelled");
  // Ten 100 ms waits pass before the kill.
  EXPECT_GE(result.secondsAfterFlag, 0.9);
  EXPECT_LT(result.secondsAfterFlag, 10.0);
  const std::string pid = readPid(pidFile);
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(processGone(pid));
}

TEST(RunProcessCancel, ChildWritingWithoutPause) {
  const Cancelled result = cancelAfter("exec yes", std::chrono::milliseconds(300));
  EXPECT_EQ(result.failure, "cancelled");
  EXPECT_LT(result.secondsAfterFlag, 10.0);
}

TEST(RunProcessCancel, FlagSetAsTheChildEnds) {
  const std::atomic<bool> cancel{true};
  EXPECT_EQ(test::errorOf([&] { runProcess("/bin/true", {}, {}, cancel); }), "cancelled");
}

TEST(RunProcessCancel, ConcurrentCallsKeepTheirOwnOutput) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  const std::atomic<bool> never{false};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string word = std::to_string(t * 100 + i);
        const ProcessResult result = runProcess("/bin/echo", {word}, {}, never);
        if (result.output != word + "\n" || result.exitCode != 0) ++wrong;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Each way a helper can fail to end: Cancel ends it (SIGTERM, then SIGKILL) and returns
// within a second, and nothing of it runs on.
TEST(RunHelperCancel, EndsAHelperThatDoesNotEnd) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"never writes", "echo $$ > \"$1/pid\"; exec sleep 600"},
      {"writes and runs on", "printf record; echo $$ > \"$1/pid\"; exec sleep 600"},
      {"closes its output and runs on", "exec >&-; echo $$ > \"$1/pid\"; exec sleep 600"},
      {"ignores SIGTERM", "trap '' TERM; echo $$ > \"$1/pid\"; exec sleep 600"},
      {"writes while a process it started runs on",
       "sleep 600 & echo $! > \"$1/left\"; printf record; echo $$ > \"$1/pid\"; exec sleep 600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir;
    const auto helper = test::writeStandIn(dir.path(), "helper", c.script);
    const Cancelled result = cancelRunAfter(
        [&](const std::atomic<bool>& cancel) { runHelper(helper, {dir.path().string()}, test::readToEnd, &cancel); },
        std::chrono::milliseconds(0), dir.path() / "pid");
    EXPECT_EQ(result.failure, "cancelled");
    // About 0.3 s; room for a busy machine, short of the helpers' 600 s.
    EXPECT_LT(result.secondsAfterFlag, 5.0);
    EXPECT_TRUE(test::processEnds(test::awaitPid(dir.path() / "pid")));
    if (std::filesystem::exists(dir.path() / "left")) {
      EXPECT_TRUE(test::processEnds(test::awaitPid(dir.path() / "left")));
    }
  }
}

}  // namespace
}  // namespace kelvo

// The process log reopened and closed while other threads write lines, as a test's
// log capture does once the program's threads run; also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/threadName.h"
#include "testData.h"

namespace kelvo {
namespace {

TEST(LogConcurrency, ReopeningWhileThreadsWriteKeepsEveryLineWhole) {
  constexpr int kWriters = 4;
  constexpr int kReopens = 60;
  test::TempDir dir;
  std::atomic<bool> stop{false};
  std::atomic<long> written{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      setThreadName(("writer" + std::to_string(w)).c_str());
      for (long n = 0; !stop; ++n) {
        log_file::global().message("line %ld of writer %d", n, w);
        ++written;
      }
    });
  }
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < kReopens; ++i) {
    // Each file gets lines while the next open waits: the writers run through it.
    files.push_back(dir.path() / ("capture" + std::to_string(i % 3) + ".log"));
    ASSERT_TRUE(log_file::global().open(files.back().c_str(), 3, false, i % 2 == 0));
    const long before = written;
    while (written < before + 20) std::this_thread::yield();
    if (i % 5 == 4) log_file::global().close();
  }
  stop = true;
  for (std::thread& writer : writers) writer.join();
  log_file::global().open(nullptr, 4, true, false);

  const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[writer\d\] line \d+ of writer \d)");
  int lines = 0;
  for (int f = 0; f < 3; ++f) {
    std::ifstream in(dir.path() / ("capture" + std::to_string(f) + ".log"));
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line == std::string(34, '-')) continue;
      ++lines;
      ASSERT_TRUE(std::regex_match(line, whole)) << line;
    }
  }
  EXPECT_GT(lines, 0);
}

}  // namespace
}  // namespace kelvo

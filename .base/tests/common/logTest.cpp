/*
 * Checks the process log_file singleton: line format and level filtering, appending on reopen,
 * cutting of overlong lines, level and echo kept when a file cannot open, echo to standard error,
 * and the line log_file_written builds. Each test opens a file in its own temporary directory,
 * writes, closes and reads the text back. The fixture's TearDown reopens the log with no file,
 * level 4 and echo on, so the next test starts from that state.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "common/log.h"
#include "common/threadName.h"
#include "testData.h"

namespace kelvo {
namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LogTest : public ::testing::Test {
protected:
  void TearDown() override { log_file::global().open(nullptr, 4, true, false); }
  test::TempDir dir;
};

TEST_F(LogTest, LineFormatAndLevels) {
  const auto path = dir.path() / "Kelvo.log";
  // Level 2, echo off, and the last argument true starts the file empty.
  ASSERT_TRUE(log_file::global().open(path.c_str(), 2, false, true));
  std::thread([] {
    setThreadName("worker");
    // Below level 2 this message is dropped; only the warning, error and detail lines reach the
    // file.
    log_file::global().message("hidden at level 2");
    log_file::global().warning("careful %d", 1);
    log_file::global().error("broken %s", "pipe");
    log_file::global().detail(nullptr, "plain");
  }).join();
  log_file::global().close();
  const std::string text = readAll(path);
  // The file opens with a line feed and 34 dashes, 36 characters, which is why the lines are read
  // from offset 36.
  EXPECT_EQ(text.rfind("\n----------------------------------\n", 0), 0u);
  // Each line starts with date, time and the writing thread's name in brackets.
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[worker\] )");
  std::istringstream lines(text.substr(36));
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  ASSERT_EQ(got.size(), 3u);
  for (const auto& l : got) EXPECT_TRUE(std::regex_search(l, line)) << l;
  EXPECT_NE(got[0].find("] <WARNING> careful 1"), std::string::npos);
  EXPECT_NE(got[1].find("] <ERROR> broken pipe"), std::string::npos);
  EXPECT_NE(got[2].find("] plain"), std::string::npos);
}

TEST_F(LogTest, AppendKeepsEarlierLines) {
  const auto path = dir.path() / "a.log";
  ASSERT_TRUE(log_file::global().open(path.c_str(), 3, false, true));
  log_file::global().message("first");
  // The last argument false appends, so "first" survives the reopen.
  ASSERT_TRUE(log_file::global().open(path.c_str(), 3, false, false));
  log_file::global().message("second");
  log_file::global().close();
  const std::string text = readAll(path);
  EXPECT_NE(text.find("first"), std::string::npos);
  EXPECT_NE(text.find("second"), std::string::npos);
}

TEST_F(LogTest, OverlongLineIsCutAndStillEndsTheLine) {
  const auto path = dir.path() / "long.log";
  ASSERT_TRUE(log_file::global().open(path.c_str(), 3, false, true));
  log_file::global().message("%s", std::string(5000, 'x').c_str());
  log_file::global().message("next");
  log_file::global().close();
  std::istringstream lines(readAll(path).substr(36));
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  ASSERT_EQ(got.size(), 2u);
  // The 5000 characters are cut so the whole line, prefix and line feed included, is 4095
  // characters.
  EXPECT_EQ(got[0].size() + 1, 4095u);  // the line feed is one of the 4095 characters
  EXPECT_NE(got[1].find("] next"), std::string::npos);
}

TEST_F(LogTest, UnwritablePathStillSetsLevelAndEcho) {
  // The directory does not exist, so open fails, yet level 1 and echo off still take effect.
  EXPECT_FALSE(log_file::global().open((dir.path() / "missing" / "x.log").c_str(), 1, false, true));
  EXPECT_EQ(log_file::global().level(), 1u);
  EXPECT_FALSE(log_file::global().echo());
}

TEST_F(LogTest, EchoGoesToStandardError) {
  log_file::global().open(nullptr, 4, true, false);
  ::testing::internal::CaptureStderr();
  log_file::global().message("to stderr %d", 42);
  const std::string captured = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(captured.find("to stderr 42\n"), std::string::npos);
}

TEST_F(LogTest, WrittenLineReportsSizeInMiB) {
  const auto file = dir.path() / "out.fit";
  // 524288 bytes is half a MiB, reported as 0.50MB; 1.25 seconds prints as 1.2s.
  std::ofstream(file) << std::string(1048576 / 2, 'x');
  const auto path = dir.path() / "w.log";
  ASSERT_TRUE(log_file::global().open(path.c_str(), 3, false, true));
  log_file_written(file.c_str(), 1.25);
  log_file::global().close();
  EXPECT_NE(readAll(path).find(file.string() + " written, 0.50MB, 1.2s"), std::string::npos);
}

}  // namespace
}  // namespace kelvo

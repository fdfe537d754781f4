/*
 * Runs openProcessLog from a temporary working directory that already holds a Kelvo.log. It then
 * checks that the old text is gone and that the new file holds a start line, the working directory
 * and a later message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/log.h"
#include "startupLog.h"
#include "testData.h"

namespace kelvo {
namespace {

TEST(StartupLogTest, WritesKelvoLogInTheWorkingDirectory) {
  test::TempDir dir;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::ofstream(dir.path() / "Kelvo.log") << "a line of the last run\n";
  EXPECT_TRUE(openProcessLog());
  log_file::global().message("[test] hello");
  // The log is closed and the directory restored before the file is read, so the reading below
  // sees everything written.
  log_file::global().close();
  std::filesystem::current_path(before);

  std::ifstream in(dir.path() / "Kelvo.log");
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text.find("last run"), std::string::npos);  // truncated
  EXPECT_NE(text.find("] start\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[os] working directory " + dir.path().string() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[test] hello"), std::string::npos);
}

}  // namespace
}  // namespace kelvo

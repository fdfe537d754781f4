// The build's resource tool on bad input: one "[resources]" line naming the problem
// and a failing exit, never a crash or a half-written success.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/platform.h"

namespace kelvo {
namespace {

// Each test gets its own folder under the temp directory, named by the run's random seed and the
// test's name, so that no two tests share files.
class ResourceToolTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("kelvo-resource-tool-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first means files left over from an earlier run with the same seed and test name
    // cannot change the result.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  ProcessResult run(const std::vector<std::string>& args) {
    // The flag is never set, so the tool always runs to the end.
    const std::atomic<bool> cancel{false};
    return runProcess(KELVO_RESOURCE_TOOL, args, {}, cancel);
  }

  std::filesystem::path dir;
};

TEST_F(ResourceToolTest, RefusesWhatIsNotAFont) {
  const std::filesystem::path notFont = dir / "notes.ttf";
  std::ofstream(notFont) << "plain text, not a font";
  const ProcessResult result = run({notFont.string(), (dir / "out").string()});
  EXPECT_EQ(result.exitCode, 1);
  // Comparing at position 0 checks only that the output begins with this text, because the error
  // code and its wording after the prefix are not fixed.
  EXPECT_EQ(result.output.rfind("[resources] cannot load font '" + notFont.string() + "' (FreeType error ", 0), 0u)
      << result.output;
  // No output folder may be left behind once the font has failed to load.
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "FontPng2"));

  const ProcessResult missing = run({(dir / "absent.ttf").string(), (dir / "out").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("cannot load font"), std::string::npos) << missing.output;
}

TEST_F(ResourceToolTest, RefusesAnOutputThatIsNotAFolderAndBadArguments) {
  std::ofstream(dir / "file") << "x";
  const ProcessResult result = run({KELVO_UI_FONT, (dir / "file").string()});
  EXPECT_EQ(result.exitCode, 1);
  // The exact match, ending in one newline, requires a single "[resources]" line and nothing else.
  EXPECT_EQ(result.output, "[resources] cannot create folder '" + (dir / "file").string() + "'\n");

  const ProcessResult usage = run({KELVO_UI_FONT});
  // A wrong argument count exits with 2, which sets it apart from the 1 used for bad input.
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_NE(usage.output.find("usage"), std::string::npos);
}

}  // namespace
}  // namespace kelvo

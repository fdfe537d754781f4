// The settings file: defaults, reading rules with the 32-bit clamp, a missing file
// created, a broken file falling back with a warning and left untouched, writing and
// failed writes, and what is not a regular file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "application/settings.h"
#include "fileLimits.h"
#include "logCapture.h"
#include "testData.h"

namespace kelvo {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Settings, ReadsMembersByTheRules) {
  struct Case {
    const char* file;
    int32_t threadPool;
    int32_t diskCacheGb;
  };
  const Case cases[] = {
      {R"({"thread_pool": 4, "disk_cache_gb": 32})", 4, 32},
      {R"({"thread_pool": 2.9, "disk_cache_gb": -2.9})", 2, -2},
      {R"({"thread_pool": "8", "disk_cache_gb": null})", 0, 16},
      {R"({"thread_pool": -3})", -3, 16},
      {R"({"disk_cache_gb": 500})", 0, 500},
      {R"({"thread_pool": 1e300, "disk_cache_gb": -1e300})", kMax, kMin},
      {R"({"thread_pool": 4294967297, "disk_cache_gb": -4294967297})", kMax, kMin},
      {R"({"thread_pool": true, "disk_cache_gb": [1]})", 0, 16},
      {R"({})", 0, 16},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    writeText(dir.path() / "settings.json", c.file);
    const Settings s = Settings::read(dir.path());
    EXPECT_EQ(s.threadPool, c.threadPool) << c.file;
    EXPECT_EQ(s.diskCacheGb, c.diskCacheGb) << c.file;
  }
}

TEST(Settings, NumberOfAMemberFallsBackForWhatIsNotANumber) {
  json::value root(json::type::object);
  root("nan") = json::value(std::numeric_limits<double>::quiet_NaN());
  root("inf") = json::value(std::numeric_limits<double>::infinity());
  root("big") = json::value(int64_t(1) << 40);
  EXPECT_EQ(settingsNumber(root, "nan", 7), 7);
  EXPECT_EQ(settingsNumber(root, "inf", 7), kMax);
  EXPECT_EQ(settingsNumber(root, "big", 7), kMax);
  EXPECT_EQ(settingsNumber(root, "missing", 7), 7);
  EXPECT_EQ(settingsNumber(json::value(json::type::array), "nan", 7), 7);
}

TEST(Settings, MissingFileIsCreatedWithTheDefaults) {
  test::TempDir dir;
  const std::filesystem::path folder = dir.path() / "Kelvo";
  test::LogCapture log;
  const Settings s = Settings::read(folder);
  EXPECT_EQ(s.threadPool, 0);
  EXPECT_EQ(s.diskCacheGb, 16);
  EXPECT_EQ(readText(folder / "settings.json"), "{\n  \"thread_pool\": 0,\n  \"disk_cache_gb\": 16\n}");
  EXPECT_EQ(log.count("[settings] created " + (folder / "settings.json").string()), 1);
  // Read back: loaded, same values.
  const Settings again = Settings::read(folder);
  EXPECT_EQ(again.diskCacheGb, 16);
  EXPECT_EQ(log.count("[settings] loaded "), 1);
}

TEST(Settings, BrokenFileFallsBackToDefaultsWithAWarningAndStays) {
  struct Case {
    const char* file;
    const char* reason;  // what the warning line ends with
  };
  const Case cases[] = {
      {R"({"thread_pool": 4,)", " at line "},
      {R"([4, 32])", ": \n"},
      {"", " at line "},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::filesystem::path path = dir.path() / "settings.json";
    writeText(path, c.file);
    test::LogCapture log;
    const Settings s = Settings::read(dir.path());
    EXPECT_EQ(s.threadPool, 0) << c.file;
    EXPECT_EQ(s.diskCacheGb, 16) << c.file;
    const std::string text = log.text();
    const std::string warning = "<WARNING> [settings] failed to load " + path.string() + ":";
    EXPECT_NE(text.find(warning), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason, text.find(warning)), std::string::npos) << text;
    EXPECT_EQ(readText(path), c.file);
  }
}

TEST(Settings, UnavailableFolderKeepsDefaults) {
  test::LogCapture log;
  const Settings s = Settings::read({});
  EXPECT_EQ(s.diskCacheGb, 16);
  EXPECT_EQ(log.count("<WARNING> [settings] app data directory is unavailable"), 1);
}

TEST(Settings, SaveWritesBothMembersInOrder) {
  test::TempDir dir;
  Settings s;
  s.threadPool = -3;
  s.diskCacheGb = 128;
  s.saveTo(dir.path());
  EXPECT_EQ(readText(dir.path() / "settings.json"), "{\n  \"thread_pool\": -3,\n  \"disk_cache_gb\": 128\n}");
  const Settings back = Settings::read(dir.path());
  EXPECT_EQ(back.threadPool, -3);
  EXPECT_EQ(back.diskCacheGb, 128);

  // A folder that cannot be made: logged, nothing thrown.
  writeText(dir.path() / "file", "x");
  test::LogCapture log;
  s.saveTo(dir.path() / "file" / "below");
  EXPECT_EQ(log.count("<WARNING> [settings] failed to save "), 1);
}

// A write that fails (a full disk) leaves the earlier file whole, and a file that
// could not be created is not reported as created.
TEST(Settings, AFailedWriteLeavesTheOldFile) {
  test::TempDir dir;
  const std::filesystem::path path = dir.path() / "settings.json";
  const std::string before = "{\n  \"thread_pool\": 2,\n  \"disk_cache_gb\": 8\n}";
  writeText(path, before);
  Settings s;
  s.diskCacheGb = 64;
  {
    // No log lines under the limit: the log is a file too.
    test::FileSizeLimit full(4);
    EXPECT_FALSE(s.saveTo(dir.path()));
  }
  EXPECT_EQ(readText(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

  // A folder that cannot be made below a file: the defaults, not "created".
  writeText(dir.path() / "file", "x");
  const std::filesystem::path blocked = dir.path() / "file" / "Kelvo";
  test::LogCapture log;
  EXPECT_EQ(Settings::read(blocked).diskCacheGb, 16);
  EXPECT_EQ(log.count("[settings] created"), 0) << log.text();
  EXPECT_EQ(log.count("<WARNING> [settings] failed to save " + (blocked / "settings.json").string()), 1);
}

// A pipe (or a device) at the settings path is neither read nor written: either would
// block start-up until something else opened its other end.
TEST(Settings, APipeAtThePathGivesTheDefaults) {
  test::TempDir dir;
  const std::filesystem::path path = dir.path() / "settings.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  test::LogCapture log;
  const Settings s = Settings::read(dir.path());
  EXPECT_EQ(s.threadPool, 0);
  EXPECT_EQ(s.diskCacheGb, 16);
  EXPECT_TRUE(std::filesystem::is_fifo(path));
  EXPECT_EQ(log.count("<WARNING> [settings] " + path.string() + " is not a regular file; using the defaults"), 1)
      << log.text();
  // Applying a change later fails at once instead of waiting for a reader.
  EXPECT_FALSE(s.saveTo(dir.path()));
  EXPECT_TRUE(std::filesystem::is_fifo(path));
}

TEST(Settings, WorkerCountAndCacheLimit) {
  struct Case {
    int32_t setting;
    size_t hardware;
    size_t workers;
  };
  for (const Case& c : {Case{0, 8, 0}, Case{-5, 8, 0}, Case{4, 8, 4}, Case{64, 8, 8}, Case{kMax, 8, 8},
                        Case{3, 0, 1}}) {
    EXPECT_EQ(Settings::workerCount(c.setting, c.hardware), c.workers) << c.setting << " on " << c.hardware;
  }
  EXPECT_EQ(Settings::cacheLimitBytes(0), 0u);
  EXPECT_EQ(Settings::cacheLimitBytes(-1), 0u);
  EXPECT_EQ(Settings::cacheLimitBytes(16), uint64_t(16) << 30);
  EXPECT_EQ(Settings::cacheLimitBytes(kMax), uint64_t(kMax) << 30);
}

}  // namespace
}  // namespace kelvo

/*
 * Tests resource loading and the executable and application-data folders on Linux. The resource
 * tests write a small set of files under the resources folder beside the test binary. They then
 * check loads, existence checks and exact error texts. The application-data tests set
 * XDG_DATA_HOME and HOME in turn to see which one decides the folder, restoring both afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/platform.h"
#include "errorOf.h"
#include "testData.h"

namespace kelvo {
namespace {

// A folder of its own inside the shared resource folder, removed afterwards. CTest runs
// each test in a process of its own, in parallel, so the folder carries the process id.
class ResourcesTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder = "linux-test-" + std::to_string(::getpid());
    root = executableDir() / "resources" / folder;
    std::filesystem::create_directories(root / "folder");
    std::ofstream(root / "empty");
    // The file holds four bytes including a NUL and 0xff. The length is given so the string is not
    // cut at the NUL. The other entries are an empty file and a folder.
    std::ofstream(root / "data", std::ios::binary) << std::string("a\0b\xff", 4);
  }
  // remove_all takes the whole per-process folder, files and all.
  void TearDown() override { std::filesystem::remove_all(root); }

  static std::string failureOf(const char* name) {
    // Returns the message of what loadResource throws for the name.
    return test::errorOf([&] { loadResource(name); });
  }
  // The resource name of an entry in the folder.
  std::string entry(const char* name) const { return folder + "/" + name; }

  std::string folder;
  std::filesystem::path root;
};

TEST_F(ResourcesTest, LoadsWholeFileAsBytes) {
  EXPECT_TRUE(resourceExists(entry("data").c_str()));
  EXPECT_EQ(loadResource(entry("data").c_str()), (std::vector<uint8_t>{'a', 0, 'b', 0xff}));
}

TEST_F(ResourcesTest, Failures) {
  // Null and empty names give the same message. A folder counts as not found, and an empty file
  // has its own error.
  EXPECT_EQ(failureOf(nullptr), "resource name is empty");
  EXPECT_EQ(failureOf(""), "resource name is empty");
  EXPECT_EQ(failureOf(entry("missing").c_str()), "resource not found: " + entry("missing"));
  EXPECT_EQ(failureOf(entry("folder").c_str()), "resource not found: " + entry("folder"));
  EXPECT_EQ(failureOf(entry("empty").c_str()), "resource " + entry("empty") + " is empty");
  EXPECT_FALSE(resourceExists(nullptr));
  EXPECT_FALSE(resourceExists(""));
  EXPECT_FALSE(resourceExists(entry("folder").c_str()));
  EXPECT_FALSE(resourceExists(entry("missing").c_str()));
}

TEST(Folders, ExecutableDirHoldsThisBinary) {
  // executableDir is the folder of the running binary, which is named test_linux.
  EXPECT_TRUE(std::filesystem::is_regular_file(executableDir() / "test_linux"));
}

TEST(Folders, TestsKeepApplicationDataInATemporaryFolder) {
  const std::string dir = appDataDir().string();
  // Under tests, the application-data path must start with the system temporary folder's path.
  EXPECT_EQ(dir.rfind(std::filesystem::temp_directory_path().string(), 0), 0u) << dir;
}

// Points the XDG and home variables at a temporary folder; restores them afterwards.
class AppDataDirTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      // An unset variable is saved as nullopt, so teardown unsets it rather than setting it to
      // empty.
      saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  test::TempDir dir;
};

TEST_F(AppDataDirTest, FromXdgDataHomeThenHome) {
  const auto data = dir.path() / "data";
  const auto home = dir.path() / "home";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  // An absolute XDG_DATA_HOME wins, and Kelvo is appended to it.
  EXPECT_EQ(appDataDir(), data / "Kelvo");

  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  // A relative XDG_DATA_HOME is treated like an unset one, falling back to .local/share under
  // HOME.
  EXPECT_EQ(appDataDir(), home / ".local/share/Kelvo");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(appDataDir(), home / ".local/share/Kelvo");

  ::unsetenv("HOME");
  // With neither variable usable, the result is an empty path, not an error.
  EXPECT_EQ(appDataDir(), std::filesystem::path());
  // Never created here.
  EXPECT_FALSE(std::filesystem::exists(data));
}

}  // namespace
}  // namespace kelvo

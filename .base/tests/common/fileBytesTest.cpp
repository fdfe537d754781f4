// Whole-file reads: what each kind of path gives, the size refused before a byte is
// read, symbolic links refused for our own files and followed for the user's, and
// the messages the document readers pass on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/fileBytes.h"
#include "common/jsonFile.h"
#include "errorOf.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

TEST(FileBytesTest, WhatEachPathGives) {
  test::TempDir dir;
  const fs::path file = dir.path() / "small";
  std::ofstream(file) << "1234";
  const fs::path link = dir.path() / "link";
  fs::create_symlink(file, link);
  const fs::path sparse = dir.path() / "sparse";
  std::ofstream(sparse).close();
  // The 64 GiB sparse file uses no disk space but reports that size, so it is refused by size
  // before any byte is read.
  fs::resize_file(sparse, uint64_t(64) << 30);
  const fs::path pipe = dir.path() / "pipe";
  // A FIFO is not a regular file; its case below expects kReadFailed.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  struct Case {
    fs::path path;
    FileLimits limits;
    FileRead result;
    std::string bytes;
  };
  // cacheFileLimits refuses a symbolic link and userFileLimits follows it. A limit of 4 accepts
  // the 4-byte file, while 3 refuses it.
  const Case cases[] = {
      {file, cacheFileLimits(4), FileRead::kRead, "1234"},
      {file, cacheFileLimits(3), FileRead::kTooLarge, ""},
      {link, userFileLimits(4), FileRead::kRead, "1234"},
      {link, cacheFileLimits(4), FileRead::kLink, ""},
      {sparse, userFileLimits(kMiB), FileRead::kTooLarge, ""},
      {pipe, userFileLimits(kMiB), FileRead::kReadFailed, ""},
      {dir.path(), userFileLimits(kMiB), FileRead::kReadFailed, ""},
      {dir.path() / "missing", cacheFileLimits(kMiB), FileRead::kOpenFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string() + " within " + std::to_string(c.limits.maxBytes));
    // The buffer starts as "old", so each case also shows whether the buffer is replaced; on every
    // failure here it must come back empty.
    std::vector<char> bytes = {'o', 'l', 'd'};
    EXPECT_EQ(readFileBytes(c.path.string(), bytes, c.limits), c.result);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
  }

  // The document readers name the refusal; json::value's own take up to 256 MiB.
  json::value value;
  std::string error;
  EXPECT_FALSE(json::value::bson_reader::parse_file(sparse.string(), value, &error));
  // The BSON reader refuses the sparse file and states its own 256 MiB limit in the message.
  EXPECT_EQ(error, "file too large: " + sparse.string() + " (more than 256 MiB)");
  EXPECT_FALSE(parseJsonFile(link.string(), cacheFileLimits(kKiB), value, &error));
  EXPECT_EQ(error, "symbolic link refused: " + link.string());
  EXPECT_FALSE(parseJsonFile(sparse.string(), userFileLimits(1000), value, &error));
  // The limit passed in by the caller appears in the message, given in bytes.
  EXPECT_EQ(error, "file too large: " + sparse.string() + " (more than 1000 bytes)");
}

// Our own files read by name through other readers (images) are checked first.
TEST(FileBytesTest, CacheFilesAreRegularFilesThemselves) {
  test::TempDir dir;
  const fs::path file = dir.path() / "stack.fit";
  std::ofstream(file) << "x";
  const fs::path link = dir.path() / "linked.fit";
  fs::create_symlink(file, link);
  const fs::path folder = dir.path() / "folder.fit";
  fs::create_directory(folder);
  const fs::path missing = dir.path() / "missing.fit";
  const struct {
    fs::path path;
    bool cacheFile;
    std::string refusal;
  } cases[] = {
      {file, true, "(no error)"},
      {link, false, "symbolic link refused: " + link.string()},
      {folder, false, "not a regular file: " + folder.string()},
      {missing, false, "(no error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    EXPECT_EQ(isCacheFile(c.path.string()), c.cacheFile);
    EXPECT_EQ(test::errorOf([&] { refuseLinkedCacheFile(c.path.string()); }), c.refusal);
  }
}

TEST(FileBytesTest, WritesNeverGoThroughALink) {
  test::TempDir dir;
  const fs::path light = dir.path() / "light.fit";
  std::ofstream(light) << "light";
  const fs::path lock = dir.path() / "lock-1";
  fs::create_symlink(light, lock);
  // The lock name is a symbolic link to a light frame. The write must fail and leave the target's
  // content as it was.
  EXPECT_FALSE(writeFileBytes(lock.string(), "", 0));
  std::ifstream in(light);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "light");
}

}  // namespace
}  // namespace kelvo

/*
 * Tests IFile, which maps a whole file into memory, and sha256HexFile, which hashes a file with an
 * optional cancel flag. IFile gives data() and size(), can be moved and reset, and throws error_t
 * naming the path when opening or mapping fails. The digest tests check a known value, a file
 * larger than one block, and the empty result with a message for each failure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "common/error.h"
#include "common/ifile.h"
#include "common/sha256.h"
#include "testData.h"

namespace kelvo {
namespace {

TEST(IFileTest, MapsWholeFileAndMoves) {
  test::TempDir dir;
  const auto path = dir.path() / "data.bin";
  std::ofstream(path, std::ios::binary) << "hello";
  IFile file(path.string());
  ASSERT_EQ(file.size(), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), 5), "hello");
  IFile moved(std::move(file));
  // The moved-from file becomes empty with size 0.
  EXPECT_TRUE(file.empty());
  EXPECT_EQ(file.size(), 0u);
  EXPECT_EQ(moved.size(), 5u);
  // reset releases the mapping and leaves the file empty.
  moved.reset();
  EXPECT_TRUE(moved.empty());
}

TEST(IFileTest, FailuresNameThePath) {
  test::TempDir dir;
  const auto empty = dir.path() / "empty.bin";
  std::ofstream(empty).flush();
  const auto missing = dir.path() / "missing.bin";
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"", "failed to open ''"},
      {missing.string(), "failed to open '" + missing.string() + "'"},
      {empty.string(), "failed to map '" + empty.string() + "'"},
  };
  for (const auto& c : cases) {
    try {
      IFile file(c.path);
      ADD_FAILURE() << c.path;
    } catch (const error_t& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(Sha256Test, KnownDigestsAndFailures) {
  test::TempDir dir;
  const auto path = dir.path() / "abc.txt";
  std::ofstream(path) << "abc";
  std::string error;
  // The known digest of the three bytes written above.
  EXPECT_EQ(sha256HexFile(path.string(), error),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Larger than one 1 MiB block.
  const auto big = dir.path() / "big.bin";
  // 3 MiB + 7 bytes crosses several 1 MiB blocks and ends in a partial one; only the digest length
  // is checked.
  std::ofstream(big, std::ios::binary) << std::string(3 * 1048576 + 7, 'a');
  EXPECT_EQ(sha256HexFile(big.string(), error).size(), 64u);

  EXPECT_EQ(sha256HexFile((dir.path() / "none").string(), error), "");
  EXPECT_EQ(error, "cannot open downloaded file");
  // A folder opens, but no read succeeds: no digest of "nothing".
  error.clear();
  EXPECT_EQ(sha256HexFile(dir.path().string(), error), "");
  EXPECT_EQ(error, "cannot read downloaded file");
  // The cancel flag is already set, so no digest is returned and the error reads "cancelled".
  std::atomic<bool> cancel{true};
  EXPECT_EQ(sha256HexFile(path.string(), error, &cancel), "");
  EXPECT_EQ(error, "cancelled");
}

}  // namespace
}  // namespace kelvo

// ReplacingFile on its own: fresh temporary names, what a commit and a drop leave
// behind, permissions and symbolic links.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/replacingFile.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

std::string content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(ReplacingFile& file, const std::string& text) {
  ASSERT_NE(file.stream(), nullptr);
  std::fputs(text.c_str(), file.stream());
}

size_t entryCount(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ReplacingFileTest, TwoWritesToOnePathNeverShareATemporary) {
  test::TempDir dir;
  const fs::path path = dir.path() / "a.png";
  ReplacingFile first(path.string());
  ReplacingFile second(path.string());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.temporaryPath(), second.temporaryPath());
  EXPECT_EQ(fs::path(first.temporaryPath()).parent_path(), dir.path());
  put(first, "first");
  put(second, "second");
  EXPECT_FALSE(fs::exists(path));  // nothing in place before a commit
  EXPECT_EQ(first.commit(), ReplacingFile::kReplaced);
  EXPECT_EQ(content(path), "first");
  EXPECT_EQ(second.commit(), ReplacingFile::kReplaced);
  EXPECT_EQ(content(path), "second");
  EXPECT_EQ(entryCount(dir.path()), 1u);

  // A name of the longest length allowed still has room for its temporary.
  const fs::path longest = dir.path() / (std::string(250, 'n') + ".fits");
  ReplacingFile longName(longest.string());
  put(longName, "long");
  EXPECT_EQ(longName.commit(), ReplacingFile::kReplaced);
  EXPECT_EQ(content(longest), "long");
}

TEST(ReplacingFileTest, ADroppedOrFailedWriteLeavesOnlyTheOldFile) {
  test::TempDir dir;
  const fs::path path = dir.path() / "a.tif";
  std::ofstream(path) << "old";
  {
    ReplacingFile dropped(path.string());
    put(dropped, "new");
  }
  EXPECT_EQ(content(path), "old");
  EXPECT_EQ(entryCount(dir.path()), 1u);

  // Bytes written by name (as libtiff does) are committed the same way.
  ReplacingFile byName(path.string());
  std::ofstream(byName.temporaryPath()) << "by name";
  EXPECT_EQ(byName.commit(), ReplacingFile::kReplaced);
  EXPECT_EQ(content(path), "by name");

  // A folder where the file should be: the rename fails, nothing is left behind.
  const fs::path folder = dir.path() / "folder";
  fs::create_directory(folder);
  std::ofstream(folder / "inside") << "kept";
  ReplacingFile blocked(folder.string());
  put(blocked, "x");
  EXPECT_EQ(blocked.commit(), ReplacingFile::kRenameFailed);
  EXPECT_EQ(content(folder / "inside"), "kept");
  EXPECT_EQ(entryCount(dir.path()), 2u);

  EXPECT_FALSE(ReplacingFile((dir.path() / "missing" / "a.png").string()));
}

TEST(ReplacingFileTest, KeepsPermissions) {
  test::TempDir dir;
  const fs::path path = dir.path() / "real.jpg";
  std::ofstream(path) << "old";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(replaceFile(path.string(), "new", 3), ReplacingFile::kReplaced);
  EXPECT_EQ(content(path), "new");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A cache file planted as a link to a light frame (or to where one would be made) is
// replaced itself: the file it points to is never written or created.
TEST(ReplacingFileTest, ReplacesASymbolicLinkNeverItsTarget) {
  struct Case {
    const char* name;
    bool targetExists;
  };
  for (const Case& c : {Case{"to a file", true}, Case{"dangling", false}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path light = dir.path() / "light.fit";
    if (c.targetExists) std::ofstream(light) << "light";
    const fs::path cache = dir.path() / "cache";
    fs::create_directory(cache);
    const fs::path link = cache / "stack.fit";
    fs::create_symlink(light, link);

    ReplacingFile file(link.string());
    EXPECT_EQ(fs::path(file.temporaryPath()).parent_path(), cache);
    put(file, "stack");
    EXPECT_EQ(file.commit(), ReplacingFile::kReplaced);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(content(link), "stack");
    EXPECT_EQ(fs::exists(light), c.targetExists);
    if (c.targetExists) {
      EXPECT_EQ(content(light), "light");
    }
    EXPECT_EQ(entryCount(cache), 1u);
  }
}

// A pipe (or a device such as /dev/full) is written as it is: renaming a plain file
// over it would destroy it.
TEST(ReplacingFileTest, WritesSpecialFilesDirectly) {
  test::TempDir dir;
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  {
    ReplacingFile file(fifo.string());
    EXPECT_EQ(file.temporaryPath(), fifo.string());
    put(file, "through");
    EXPECT_EQ(file.commit(), ReplacingFile::kReplaced);
  }
  char text[16] = {};
  EXPECT_EQ(::read(reader, text, sizeof text), 7);
  ::close(reader);
  EXPECT_STREQ(text, "through");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(entryCount(dir.path()), 1u);
}

// A write killed outright leaves its temporary, named with its process id; the next
// write to the same path removes it once that process is gone. Temporaries of running
// writers, of other paths and of other shapes stay.
TEST(ReplacingFileTest, RemovesTemporariesOfKilledWritersOfItsPath) {
  test::TempDir dir;
  const fs::path path = dir.path() / "m31.kelvoproj";
  std::ofstream(path) << "old";
  const pid_t child = ::fork();
  if (child == 0) {
    ReplacingFile killed(path.string());
    if (killed.stream()) std::fputs("torn", killed.stream());
    if (killed.stream()) std::fflush(killed.stream());
    ::_exit(killed ? 0 : 1);  // no destructor: as if killed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(entryCount(dir.path()), 2u);
  const std::string stale = (*std::find_if(fs::directory_iterator(dir.path()), fs::directory_iterator(),
                                           [&](const auto& e) { return e.path() != path; }))
                                .path()
                                .filename();
  EXPECT_EQ(stale.rfind("m31.kelvoproj." + std::to_string(child) + ".", 0), 0u) << stale;

  const std::string live = "m31.kelvoproj.1.abcdefgh.tmp";  // process 1 runs
  const std::string otherPath = "m42.kelvoproj." + std::to_string(child) + ".abcdefgh.tmp";
  const std::string otherShape = "m31.kelvoproj." + std::to_string(child) + ".tmp";
  for (const std::string& name : {live, otherPath, otherShape}) std::ofstream(dir.path() / name) << "x";

  ReplacingFile next(path.string());
  put(next, "new");
  EXPECT_EQ(next.commit(), ReplacingFile::kReplaced);
  EXPECT_EQ(content(path), "new");
  EXPECT_FALSE(fs::exists(dir.path() / stale));
  for (const std::string& name : {live, otherPath, otherShape}) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
}

// A pipe nobody reads fails at once instead of blocking the write.
TEST(ReplacingFileTest, APipeWithoutAReaderFails) {
  test::TempDir dir;
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ReplacingFile file(fifo.string());
  EXPECT_FALSE(file);
  EXPECT_EQ(file.commit(), ReplacingFile::kWriteFailed);
  EXPECT_EQ(replaceFile(fifo.string(), "x", 1), ReplacingFile::kWriteFailed);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
}  // namespace kelvo

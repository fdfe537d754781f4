// ReplacingFile on its own: fresh temporary names, what a commit and a drop leave
// behind, permissions and symbolic links, and what its sweep of the folder removes
// and keeps.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/replacingFile.h"
#include "common/temporaryName.h"
#include "temporaryLookalikes.h"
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

// Runs a write in a child process that leaves its temporary as a kill would. With
// `holder`, a grandchild keeps the temporary's lock (as a writer whose process id
// means nothing here, in another namespace or on another host, would) until the
// returned pipe is closed. The temporary's name, and the pipe (-1 without holder).
std::pair<std::string, int> killedWrite(const fs::path& path, bool holder) {
  int release[2] = {-1, -1};
  if (holder && ::pipe(release) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ReplacingFile killed(path.string());
    if (!killed.stream()) ::_exit(1);
    std::fputs("torn", killed.stream());
    std::fflush(killed.stream());
    const std::string name = fs::path(killed.temporaryPath()).filename().string();
    std::ofstream(path.string() + ".name") << name;
    if (holder && ::fork() == 0) {
      ::close(release[1]);
      char byte;
      while (::read(release[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::_exit(0);  // no destructor: as if killed
  }
  if (holder) ::close(release[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || WEXITSTATUS(status) != 0) return {};
  std::string name;
  std::ifstream(path.string() + ".name") >> name;
  fs::remove(path.string() + ".name");
  return {name, release[1]};
}

// A write killed outright leaves its temporary, named with its process id; the next
// write into the same folder removes it, whatever file it was to replace, once it is
// stale: no one holds its lock, its process is gone and it was left a minute ago.
// Temporaries of running writers, fresh ones and names of other shapes stay.
TEST(ReplacingFileTest, RemovesStaleTemporariesOfKilledWritersInItsFolder) {
  test::TempDir dir;
  const fs::path path = dir.path() / "m31.kelvoproj";
  const fs::path other = dir.path() / "m31.png";
  std::ofstream(path) << "old";
  const std::string stale = killedWrite(path, false).first;
  const std::string otherPath = killedWrite(other, false).first;
  const std::string fresh = killedWrite(other, false).first;
  const auto [held, release] = killedWrite(other, true);
  ASSERT_FALSE(stale.empty() || otherPath.empty() || fresh.empty() || held.empty());
  EXPECT_EQ(stale.rfind("m31.kelvoproj.", 0), 0u) << stale;
  const std::string live = temporaryName("m31.kelvoproj", 1, "abcdefgh");  // process 1 runs
  const std::string otherShape = "m31.kelvoproj.kelvo-4000000.tmp";
  const std::string noStem = ".kelvo-4000000-abcdefgh.tmp";
  for (const std::string& name : {live, otherShape, noStem}) std::ofstream(dir.path() / name) << "x";
  for (const std::string& name : {stale, otherPath, held, live, otherShape, noStem}) test::ageFile(dir.path() / name);

  ReplacingFile next(path.string());
  put(next, "new");
  EXPECT_EQ(next.commit(), ReplacingFile::kReplaced);
  EXPECT_EQ(content(path), "new");
  for (const std::string& name : {stale, otherPath}) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  for (const std::string& name : {fresh, held, live, otherShape, noStem}) {
    EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
  }

  // Once its lock is let go (its holder ends when the pipe closes), the held one is
  // stale too.
  ::close(release);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fs::exists(dir.path() / held) && std::chrono::steady_clock::now() < deadline) {
    ReplacingFile probe(path.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(fs::exists(dir.path() / held));
}

// A user's files that only look like temporaries (a date where the process id would
// be, the unmarked form, near misses of the mark) and a user's folder named exactly
// in the temporaries' form are never the sweep's: every writer of the folder keeps
// them, while a stale temporary of the program's own goes.
TEST(ReplacingFileTest, KeepsAUsersFilesNamedLikeTemporaries) {
  const struct {
    const char* name;
    std::function<bool(const std::string&)> write;
  } writers[] = {
      {"replacing file",
       [](const std::string& path) {
         ReplacingFile file(path);
         return file.stream() && std::fputs("new", file.stream()) >= 0 && file.commit() == ReplacingFile::kReplaced;
       }},
      {"bytes", [](const std::string& path) { return replaceFile(path, "new", 3) == ReplacingFile::kReplaced; }},
      {"json", [](const std::string& path) { return json::value("new").to_json_file(path); }},
      {"bson",
       [](const std::string& path) {
         json::value record(json::type::object);
         record("text") = "new";
         return record.to_bson_file(path);
       }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    test::TempDir dir;
    test::plantLookalikes(dir.path());
    const std::string users = test::plantTemporaryFormFolder(dir.path(), "next.png");
    const std::string stale = test::plantStaleTemporary(dir.path(), "next.png");
    ASSERT_TRUE(writer.write((dir.path() / "next.png").string()));
    EXPECT_EQ(test::lostLookalikes(dir.path()), std::vector<std::string>{});
    EXPECT_TRUE(test::keptTemporaryFormFolder(dir.path(), users)) << users;
    EXPECT_FALSE(fs::exists(dir.path() / stale));
    EXPECT_EQ(entryCount(dir.path()), test::temporaryLookalikes().size() + 2);
  }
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

// A record a job wrote into the cache folder it began with, carried into the folders its
// node was given while it ran (one per project saved meanwhile): every one gets the
// record whole; a link in the place of a file or a folder is replaced, never written
// through; a project cache removed meanwhile is not made again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "logCapture.h"
#include "nodes/jobCacheFolder.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

const CacheRecordFiles kRecord{{"linear/stars.fit", "linear/split.json"}};

std::string textOf(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  return text;
}

class JobCacheFolderTest : public ::testing::Test {
protected:
  // The node's folder in the cache of `project`, whose cache folder exists.
  fs::path project(const std::string& project) const {
    fs::create_directories(root_.path() / project);
    return root_.path() / project / "nodes" / "starnet-00000001";
  }

  // The record's files in `node`, each holding `text` and its name.
  static void writeRecord(const fs::path& node, const std::string& text) {
    fs::create_directories(node / "linear");
    for (const std::string& file : kRecord.files) std::ofstream(node / file) << text << " " << file;
  }

  // Whether `node` holds the record with `text`, as real files in real folders.
  static bool holdsRecord(const fs::path& node, const std::string& text) {
    for (const std::string& file : kRecord.files) {
      for (fs::path at = node / file; at != node.parent_path().parent_path(); at = at.parent_path()) {
        if (fs::is_symlink(at)) return false;
      }
      if (textOf(node / file) != text + " " + file) return false;
    }
    return true;
  }

  test::TempDir root_;
  test::TempDir user_;
};

// Save As twice while the job ran: both projects get the record, each over the copy
// of the record before it that Save As made.
TEST_F(JobCacheFolderTest, EveryFolderGivenWhileTheJobRanGetsTheRecord) {
  JobCacheFolder folders;
  const fs::path began = project("began"), first = project("first"), second = project("second");
  folders.move(began.string());
  writeRecord(began, "new");
  writeRecord(first, "old");
  folders.move(first.string());
  writeRecord(second, "old");
  folders.move(second.string());

  test::LogCapture log;
  folders.carry(began.string(), kRecord, "starnet");
  EXPECT_TRUE(holdsRecord(first, "new"));
  EXPECT_TRUE(holdsRecord(second, "new"));
  EXPECT_TRUE(holdsRecord(began, "new"));
  EXPECT_EQ(log.count("[starnet] cache carried to " + first.string()), 1) << log.text();
  EXPECT_EQ(log.count("[starnet] cache carried to "), 2) << log.text();

  // A job that began in the first leaves the folder it began with alone.
  writeRecord(first, "later");
  folders.carry(first.string(), kRecord, "starnet");
  EXPECT_TRUE(holdsRecord(second, "later"));
  EXPECT_TRUE(holdsRecord(began, "new"));
}

// A link planted in the new project's cache in the place of a record's file or of a
// folder on its way: the link goes, what it points to stays as it was.
TEST_F(JobCacheFolderTest, LinksInTheNewFolderAreReplacedNotWrittenThrough) {
  struct Case {
    const char* name;
    fs::path place;  // under the project's cache folder
    bool folder;
  };
  const Case cases[] = {
      {"a record file", "nodes/starnet-00000001/linear/stars.fit", false},
      {"the description", "nodes/starnet-00000001/linear/split.json", false},
      {"the domain's folder", "nodes/starnet-00000001/linear", true},
      {"the node's folder", "nodes/starnet-00000001", true},
      {"the nodes folder", "nodes", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(n++);
    const fs::path began = project("began" + tag), saved = project("saved" + tag);
    writeRecord(began, "new");
    const fs::path place = saved.parent_path().parent_path() / c.place;
    const fs::path target = user_.path() / tag;
    fs::create_directories(place.parent_path());
    if (c.folder) {
      fs::create_directories(target);
    } else {
      std::ofstream(target) << "the user's file";
    }
    fs::create_symlink(target, place);

    JobCacheFolder folders;
    folders.move(began.string());
    folders.move(saved.string());
    folders.carry(began.string(), kRecord, "graxpert");
    EXPECT_TRUE(holdsRecord(saved, "new"));
    if (c.folder) {
      EXPECT_TRUE(fs::is_empty(target));
    } else {
      EXPECT_EQ(textOf(target), "the user's file");
    }
  }
}

// A project whose cache was cleared after its save gets no cache back; the project
// saved after it still gets the record.
TEST_F(JobCacheFolderTest, ACacheClearedMeanwhileIsNotMadeAgain) {
  JobCacheFolder folders;
  const fs::path began = project("began"), cleared = project("cleared"), last = project("last");
  folders.move(began.string());
  writeRecord(began, "new");
  folders.move(last.string());
  folders.move(cleared.string());
  fs::remove_all(root_.path() / "cleared");

  test::LogCapture log;
  folders.carry(began.string(), kRecord, "starnet");
  EXPECT_FALSE(fs::exists(root_.path() / "cleared"));
  EXPECT_TRUE(holdsRecord(last, "new"));
  EXPECT_EQ(log.count("<WARNING> [starnet] cache not carried to " + cleared.string()), 1) << log.text();
}

}  // namespace
}  // namespace kelvo

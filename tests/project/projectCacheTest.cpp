#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/replacingFile.h"
#include "errorOf.h"
#include "logCapture.h"
#include "project/projectDocument.h"
#include "projectTestSupport.h"
#include "scopedAppData.h"
#include "temporaryLookalikes.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

constexpr uint64_t kGiB = uint64_t{1} << 30;
const std::string kOld = "00000000-0000-4000-8000-00000000000a";
const std::string kMid = "00000000-0000-4000-8000-00000000000b";
const std::string kNew = "00000000-0000-4000-8000-00000000000c";

class ProjectCacheTest : public ::testing::Test {
protected:
  fs::path projects() const { return appData_.folder() / "cache" / "projects"; }
  fs::path cacheOf(const std::string& id) const { return projects() / id; }

  // A cache whose one node stored `bytes` (a sparse file), last used `hoursAgo`.
  fs::path makeCache(const std::string& id, uint64_t bytes, int hoursAgo) {
    const fs::path node = cacheOf(id) / "nodes" / "stack-0000000a";
    fs::create_directories(node);
    std::ofstream(node / "result.bin").close();
    fs::resize_file(node / "result.bin", bytes);
    setAge(cacheOf(id), hoursAgo);
    return cacheOf(id);
  }

  static void setAge(const fs::path& folder, int hoursAgo) {
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
  }

  static void lock(const fs::path& cache, long pid) { std::ofstream(cache / ("lock-" + std::to_string(pid))).close(); }

  // The id of a process that has ended.
  static pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }

  test::ScopedAppData appData_;
};

TEST_F(ProjectCacheTest, ProjectIdsAndNodePaths) {
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(ProjectDocument::validProjectId(ProjectDocument::makeProjectId()));
  EXPECT_EQ(ProjectDocument::nodeCachePath(kOld, "stack-1"), (cacheOf(kOld) / "nodes" / "stack-1").string());
  EXPECT_FALSE(fs::exists(cacheOf(kOld)));
  for (const std::string& bad : {std::string("00000000-0000-4000-8000-00000000000A"), kOld.substr(1), kOld + "0",
                                 std::string("00000000x0000-4000-8000-00000000000a"),
                                 std::string("../../../../../../../tmp/aaaaaaaaaaaaa")}) {
    EXPECT_FALSE(ProjectDocument::validProjectId(bad)) << bad;
    EXPECT_EQ(ProjectDocument::nodeCachePath(bad, "stack-1"), "") << bad;
  }
  EXPECT_EQ(ProjectDocument::nodeCachePath(kOld, ""), "");
}

TEST_F(ProjectCacheTest, HoldAndRelease) {
  // An unsaved project whose nodes stored nothing leaves nothing behind.
  ProjectDocument::holdProjectCache(kOld);
  EXPECT_TRUE(fs::exists(cacheOf(kOld) / ("lock-" + std::to_string(::getpid()))));
  ProjectDocument::releaseProjectCache(kOld);
  EXPECT_FALSE(fs::exists(cacheOf(kOld)));

  // Kept: a node stored something; the project was saved; another live process holds it.
  ProjectDocument::holdProjectCache(kOld);
  fs::create_directories(cacheOf(kOld) / "nodes" / "stack-1");
  ProjectDocument::holdProjectCache(kMid);
  ProjectDocument::rememberProjectOwner(kMid, "/projects/m31.kelvoproj");
  ProjectDocument::holdProjectCache(kNew);
  lock(cacheOf(kNew), ::getppid());
  for (const std::string& id : {kOld, kMid, kNew}) {
    ProjectDocument::releaseProjectCache(id);
    EXPECT_TRUE(fs::exists(cacheOf(id))) << id;
    EXPECT_FALSE(fs::exists(cacheOf(id) / ("lock-" + std::to_string(::getpid())))) << id;
  }
  // The lock of a process that has ended, and "lock-0", hold nothing.
  fs::remove(cacheOf(kNew) / ("lock-" + std::to_string(::getppid())));
  lock(cacheOf(kNew), endedProcess());
  lock(cacheOf(kNew), 0);
  ProjectDocument::releaseProjectCache(kNew);
  EXPECT_FALSE(fs::exists(cacheOf(kNew)));
}

// Save As: the listed nodes' folders go whole into the new cache, files and subfolders;
// links, other nodes' folders and ids that would leave the cache stay behind, and a
// folder that cannot be copied leaves nothing half copied.
TEST_F(ProjectCacheTest, NodeCachesCopiedIntoAnotherCache) {
  const fs::path stacker = cacheOf(kOld) / "nodes" / "dsoStacker-00000001";
  fs::create_directories(stacker);
  std::ofstream(stacker / "stack.fit") << "stack";
  std::ofstream(stacker / "dark.fit") << "dark";
  const fs::path starnet = cacheOf(kOld) / "nodes" / "starnet-00000002" / "linear";
  fs::create_directories(starnet);
  std::ofstream(starnet / "stars.fit") << "stars";
  fs::create_symlink(stacker / "stack.fit", starnet / "linked.fit");
  fs::create_directories(cacheOf(kOld) / "nodes" / "deleted-00000003");
  std::ofstream(cacheOf(kOld) / "secret.txt") << "outside the nodes";
  fs::create_directories(cacheOf(kNew) / "nodes");
  std::ofstream(cacheOf(kNew) / "nodes" / "blocked-00000004") << "a file in a folder's place";
  fs::create_directories(cacheOf(kOld) / "nodes" / "blocked-00000004");
  std::ofstream(cacheOf(kOld) / "nodes" / "blocked-00000004" / "result.bson") << "result";

  test::LogCapture log;
  ProjectDocument::copyNodeCaches(kOld, kNew,
                                  {"dsoStacker-00000001", "starnet-00000002", "missing-00000005", "..", ".",
                                   "../../" + kOld, "blocked-00000004"});
  const fs::path copied = cacheOf(kNew) / "nodes";
  EXPECT_EQ(test::fileText(copied / "dsoStacker-00000001" / "stack.fit"), "stack");
  EXPECT_EQ(test::fileText(copied / "dsoStacker-00000001" / "dark.fit"), "dark");
  EXPECT_EQ(test::fileText(copied / "starnet-00000002" / "linear" / "stars.fit"), "stars");
  EXPECT_FALSE(fs::exists(fs::symlink_status(copied / "starnet-00000002" / "linear" / "linked.fit")));
  for (const char* absent : {"deleted-00000003", "missing-00000005", "blocked-00000004"})
    EXPECT_FALSE(fs::exists(copied / absent)) << absent;
  EXPECT_FALSE(fs::exists(cacheOf(kNew) / "secret.txt"));
  EXPECT_EQ(log.count("[project] cache copied " + (copied / "dsoStacker-00000001").string()), 1) << log.text();
  EXPECT_EQ(log.count("[project] cache copied"), 2) << log.text();
  EXPECT_EQ(log.count("<WARNING> [project] cache copy failed " + (copied / "blocked-00000004").string()), 1)
      << log.text();
  // The source stays as it was.
  EXPECT_EQ(test::fileText(stacker / "stack.fit"), "stack");
  EXPECT_TRUE(fs::is_symlink(starnet / "linked.fit"));
}

// Save As while a stack is written: the writer's temporary, and one a writer killed
// long ago left, stay behind; the results beside them go.
TEST_F(ProjectCacheTest, NodeCachesCopiedWithoutTheirWritersTemporaries) {
  const fs::path stacker = cacheOf(kOld) / "nodes" / "dsoStacker-00000001";
  fs::create_directories(stacker);
  ReplacingFile stack((stacker / "stack.fit").string());
  ASSERT_TRUE(stack);
  ASSERT_EQ(std::fputs("half a stack", stack.stream()), 1);
  ASSERT_EQ(std::fflush(stack.stream()), 0);
  test::plantStaleTemporary(stacker, "dark.fit");
  std::ofstream(stacker / "registration.bson") << "registration";

  ProjectDocument::copyNodeCaches(kOld, kNew, {"dsoStacker-00000001"});
  std::vector<std::string> copied;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(cacheOf(kNew)))
    copied.push_back(fs::relative(entry.path(), cacheOf(kNew)).string());
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (std::vector<std::string>{"nodes", "nodes/dsoStacker-00000001",
                                              "nodes/dsoStacker-00000001/registration.bson"}));
}

// What writers killed mid-write left in the nodes' folders, at any depth, goes when the
// project's cache is held (opened); a write going on, a user's look-alikes and the
// results stay.
TEST_F(ProjectCacheTest, HoldingACacheClearsKilledWrites) {
  const fs::path stacker = cacheOf(kOld) / "nodes" / "dsoStacker-00000001";
  const fs::path variant = cacheOf(kOld) / "nodes" / "starnet-00000002" / "linear";
  fs::create_directories(stacker);
  fs::create_directories(variant);
  ReplacingFile writing((stacker / "registration.bson").string());
  ASSERT_TRUE(writing);
  const std::string stack = test::plantStaleTemporary(stacker, "stack.fit");
  const std::string stars = test::plantStaleTemporary(variant, "stars.fit");
  test::plantLookalikes(stacker);
  std::ofstream(variant / "starless.fit") << "starless";

  ProjectDocument::holdProjectCache(kOld);
  EXPECT_FALSE(fs::exists(stacker / stack));
  EXPECT_FALSE(fs::exists(variant / stars));
  EXPECT_TRUE(fs::exists(writing.temporaryPath()));
  EXPECT_EQ(test::lostLookalikes(stacker), std::vector<std::string>{});
  EXPECT_EQ(test::fileText(variant / "starless.fit"), "starless");
}

// Three caches of 2 GiB each, least recently used first.
TEST_F(ProjectCacheTest, TrimRemovesTheLeastRecentlyUsed) {
  makeCache(kOld, 2 * kGiB, 30);
  makeCache(kMid, 2 * kGiB, 20);
  makeCache(kNew, 2 * kGiB, 10);
  EXPECT_EQ(ProjectDocument::projectCacheBytes(), 6 * kGiB);

  ProjectDocument::trimProjectCaches(0, "");  // no limit
  ProjectDocument::trimProjectCaches(6 * kGiB, "");
  EXPECT_EQ(ProjectDocument::projectCacheBytes(), 6 * kGiB);

  test::LogCapture log;
  ProjectDocument::trimProjectCaches(4 * kGiB, "");
  EXPECT_FALSE(fs::exists(cacheOf(kOld)));
  EXPECT_TRUE(fs::exists(cacheOf(kMid)));
  EXPECT_TRUE(fs::exists(cacheOf(kNew)));
  EXPECT_EQ(log.count("[project] cache trimmed " + cacheOf(kOld).string()), 1);

  makeCache(kOld, 2 * kGiB, 30);
  ProjectDocument::trimProjectCaches(3 * kGiB, kMid);
  EXPECT_FALSE(fs::exists(cacheOf(kOld)));
  EXPECT_TRUE(fs::exists(cacheOf(kMid)));
  EXPECT_FALSE(fs::exists(cacheOf(kNew)));
}

TEST_F(ProjectCacheTest, TrimPassesOverHeldAndUnmeasurableCaches) {
  makeCache(kOld, 2 * kGiB, 40);
  lock(cacheOf(kOld), ::getppid());
  const std::string stale = "00000000-0000-4000-8000-00000000000d";
  makeCache(stale, 2 * kGiB, 30);
  lock(cacheOf(stale), endedProcess());
  setAge(cacheOf(stale), 30);
  // Deeper than the process may hold folders open at once: it cannot be measured.
  const std::string deep = "00000000-0000-4000-8000-00000000000e";
  fs::path bottom = makeCache(deep, 2 * kGiB, 35);
  for (int i = 0; i < 64; ++i) bottom /= "d";
  fs::create_directories(bottom);
  setAge(cacheOf(deep), 35);
  makeCache(kNew, 2 * kGiB, 10);

  const auto openFiles = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  rlimit saved;
  ::getrlimit(RLIMIT_NOFILE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = static_cast<rlim_t>(openFiles + 16);
  ::setrlimit(RLIMIT_NOFILE, &limited);
  ProjectDocument::trimProjectCaches(kGiB, "");
  ::setrlimit(RLIMIT_NOFILE, &saved);

  // Held by a live process: kept; a stale lock: removed; unmeasured: neither counted
  // nor removed; then the newest goes too, as the measured total is still above.
  EXPECT_TRUE(fs::exists(cacheOf(kOld)));
  EXPECT_FALSE(fs::exists(cacheOf(stale)));
  EXPECT_TRUE(fs::exists(cacheOf(deep)));
  EXPECT_FALSE(fs::exists(cacheOf(kNew)));
}

// Only real folders named by a project id are caches; links are never followed.
TEST_F(ProjectCacheTest, ClearLeavesWhatIsNoCache) {
  test::TempDir outside;
  fs::create_directories(outside.path() / "precious");
  std::ofstream(outside.path() / "precious" / "data.txt") << "keep me";

  makeCache(kOld, 1000, 3);
  fs::create_directory_symlink(outside.path() / "precious", cacheOf(kOld) / "nodes" / "link-1");
  makeCache(kMid, 1000, 2);
  makeCache(kNew, 1000, 1);
  lock(cacheOf(kNew), ::getppid());
  const std::string linked = "00000000-0000-4000-8000-00000000000f";
  fs::create_directory_symlink(outside.path() / "precious", projects() / linked);
  fs::create_directories(projects() / "not-a-project");

  // The link's target is not counted (and the folder it names is no cache).
  EXPECT_EQ(ProjectDocument::projectCacheBytes(), 3000u);
  test::LogCapture log;
  EXPECT_EQ(ProjectDocument::clearProjectCaches(kMid), 1);
  EXPECT_EQ(log.count("[project] cache cleared " + cacheOf(kOld).string()), 1);
  EXPECT_FALSE(fs::exists(cacheOf(kOld)));
  EXPECT_TRUE(fs::exists(cacheOf(kMid)));
  EXPECT_TRUE(fs::exists(cacheOf(kNew)));
  EXPECT_TRUE(fs::is_symlink(projects() / linked));
  EXPECT_TRUE(fs::exists(projects() / "not-a-project"));
  EXPECT_TRUE(fs::exists(outside.path() / "precious" / "data.txt"));
}

// Without an absolute application data folder there are no caches: nothing is made or
// removed in the working folder.
TEST_F(ProjectCacheTest, NothingWithoutAnApplicationDataFolder) {
  test::TempDir work;
  const fs::path cwd = fs::current_path();
  fs::current_path(work.path());
  const fs::path relativeCache = fs::path("cache") / "projects" / kOld;
  fs::create_directories(relativeCache / "nodes" / "n-1");
  const char* home = ::getenv("HOME");
  const std::string savedHome = home ? home : "";
  ::setenv("XDG_DATA_HOME", "", 1);
  ::setenv("HOME", "relative", 1);

  EXPECT_EQ(ProjectDocument::nodeCachePath(kMid, "n-1"), "");
  ProjectDocument::holdProjectCache(kMid);
  EXPECT_EQ(ProjectDocument::clearProjectCaches(""), 0);
  ProjectDocument::trimProjectCaches(1, "");
  ProjectDocument::releaseProjectCache(kOld);
  EXPECT_EQ(ProjectDocument::resolveProjectCache(kOld, "p.kelvoproj"), kOld);

  ::setenv("HOME", savedHome.c_str(), 1);
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(work.path() / relativeCache / "nodes" / "n-1"));
  EXPECT_FALSE(fs::exists(work.path() / "cache" / "projects" / kMid));
}

// The owner file is replaced whole: a write that fails (a full disk) leaves the
// owner it had, and a pipe where it should be is never waited on.
TEST_F(ProjectCacheTest, OwnerFileSurvivesAFailedWrite) {
  const fs::path owner = cacheOf(kOld) / "owner.txt";
  ProjectDocument::rememberProjectOwner(kOld, "/photos/m31.kelvoproj");
  {
    test::FileSizeLimit full(8);
    EXPECT_EQ(errorOf([] { ProjectDocument::rememberProjectOwner(kOld, "/photos/moved/m31.kelvoproj"); }),
              "cannot write " + owner.string());
  }
  EXPECT_EQ(test::fileText(owner), "/photos/m31.kelvoproj");
  EXPECT_EQ(test::temporaries(cacheOf(kOld)), 0);

  fs::remove(owner);
  ASSERT_EQ(::mkfifo(owner.c_str(), 0600), 0);
  EXPECT_EQ(errorOf([] { ProjectDocument::resolveProjectCache(kOld, "/photos/m31.kelvoproj"); }),
            "cannot write " + owner.string());
}

TEST_F(ProjectCacheTest, LastProject) {
  const fs::path session = appData_.folder() / "cache" / "session.json";
  EXPECT_EQ(ProjectDocument::lastProject(), "");
  ProjectDocument::rememberLastProject("/photos/M31 \u00e9t\u00e9.kelvoproj");
  EXPECT_EQ(ProjectDocument::lastProject(), "/photos/M31 \u00e9t\u00e9.kelvoproj");
  std::ifstream in(session);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\n  \"lastProject\": \"/photos/M31 \\u00e9t\\u00e9.kelvoproj\"\n}");

  struct Case {
    const char* name;
    const char* content;
  };
  for (const Case& c : {Case{"array", "[\"/a.kelvoproj\"]"}, Case{"number", "{\"lastProject\": 5}"},
                        Case{"other member", "{\"last\": \"/a.kelvoproj\"}"}, Case{"bad JSON", "{\"lastProject\": "},
                        Case{"empty", ""}}) {
    std::ofstream(session) << c.content;
    EXPECT_EQ(ProjectDocument::lastProject(), "") << c.name;
  }
  fs::remove(session);
  fs::create_directory(session);
  EXPECT_EQ(ProjectDocument::lastProject(), "");
  EXPECT_EQ(errorOf([] { ProjectDocument::rememberLastProject("/a.kelvoproj"); }), "failed to replace " + session.string());
  EXPECT_EQ(test::temporaries(session.parent_path()), 0);

  // A path that is no UTF-8 (Linux allows any bytes) comes back as it went.
  fs::remove(session);
  ProjectDocument::rememberLastProject("/photos/m31-\xff\xfe.kelvoproj");
  EXPECT_EQ(ProjectDocument::lastProject(), "/photos/m31-\xff\xfe.kelvoproj");
}

}  // namespace
}  // namespace kelvo

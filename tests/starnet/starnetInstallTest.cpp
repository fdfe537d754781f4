// The StarNet installer against a loopback HTTPS server: a whole install from a feed
// and an archive whose tool lies in a subfolder, an installed tool left alone, every
// feed check and file failure with its text, cancellation at every stage and a
// cancellation refused once the swap is claimed, archives and feeds that try to reach
// outside, and updates killed at every change they make or run out of disk, from every
// state an update starts from.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archiveBytes.h"
#include "common/format.h"
#include "common/platform.h"
#include "common/serviceAddresses.h"
#include "common/sha256.h"
#include "installHarness.h"
#include "killedChild.h"
#include "python.h"
#include "requireInput.h"
#include "scopedAppData.h"
#include "scopedServiceAddresses.h"
#include "smallDisk.h"
#include "starnet/starnetInstall.h"
#include "temporaryLookalikes.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

using test::namesIn;

std::string sha256Of(const std::string& bytes, const fs::path& scratch) {
  std::ofstream(scratch, std::ios::binary) << bytes;
  std::string error;
  return sha256HexFile(scratch.string(), error);
}

// The archive entry, as JSON members, inside an otherwise valid feed.
std::string feedWith(const std::string& archiveMembers) {
  return R"({"schema": "test-feed", "tools": {"starnet2": {"latest": {"linux-test": {"packages": {"archive": {)" +
         archiveMembers + "}}}}}}}";
}

std::string feedFor(const std::string& url, const std::string& sha256, const std::string& fileName = "") {
  std::string members = R"("url": ")" + url + R"(", "sha256": ")" + sha256 + "\"";
  if (!fileName.empty()) members += R"(, "file_name": ")" + fileName + "\"";
  return feedWith(members);
}

// The feed at the harness's server, with the test's schema and platform key.
ServiceAddresses feedAddresses(const test::InstallHarness& harness) {
  ServiceAddresses table = serviceAddresses();
  table.starnetFeed = harness.server.url("/feed.json");
  table.starnetFeedSchema = "test-feed";
  table.starnetPlatform = "linux-test";
  return table;
}

// Every file, folder and link under root with the SHA-256 of its bytes ("/" for a
// folder, "->" and the target for a link); empty when root is missing.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = fs::relative(it->path(), root).string();
    std::string error;
    tree[name] = it->is_symlink()     ? "->" + fs::read_symlink(it->path()).string()
                 : it->is_directory() ? "/"
                                      : sha256HexFile(it->path().string(), error);
  }
  return tree;
}

// The entries of tree under folder (a relative path), by their names there.
std::map<std::string, std::string> subtree(const std::map<std::string, std::string>& tree, const std::string& folder) {
  std::map<std::string, std::string> inside;
  for (const auto& [name, digest] : tree) {
    if (name.starts_with(folder + "/")) inside[name.substr(folder.size() + 1)] = digest;
  }
  return inside;
}

// One install of its own, for a test that makes several.
struct Attempt {
  Attempt() : install(starnetInstall), addresses(feedAddresses(install)) {}
  test::InstallHarness install;
  test::ScopedServiceAddresses addresses;
};

class StarnetInstallTest : public ::testing::Test {
protected:
  StarnetInstallTest() : install(starnetInstall), addresses(feedAddresses(install)) {}

  fs::path installRoot() const { return appData.folder() / "starnet"; }
  fs::path downloads() const { return appData.folder() / "cache" / "starnet" / "download"; }

  // An archive holding "readme.txt" and, in "package/", starnet2, a weights file and
  // `emptyFiles` empty files.
  std::string packageArchive(bool withTool = true, uint64_t emptyFiles = 0) {
    const fs::path staging = work.path() / "staging";
    fs::remove_all(staging);
    fs::create_directories(staging / "package" / "lib");
    if (withTool) std::ofstream(staging / "package" / "starnet2") << "#!/bin/sh\necho starnet\n";
    std::ofstream(staging / "package" / "lib" / "weights.pb") << "weights";
    for (uint64_t i = 0; i < emptyFiles; ++i) std::ofstream(staging / "package" / "lib" / std::to_string(i));
    std::ofstream(staging / "readme.txt") << "StarNet";
    const std::string bytes = test::zipFolder(staging, work.path() / "archive.zip");
    fs::remove_all(staging);
    fs::remove(work.path() / "archive.zip");
    return bytes;
  }
  // Makes the harness serve archive and a feed naming it with digest (by default the
  // archive's own) and fileName.
  void serveArchive(test::InstallHarness& harness, const std::string& archive, std::string digest = "",
                    const std::string& fileName = "") {
    if (digest.empty()) digest = sha256Of(archive, work.path() / "sum");
    harness.replies["/archive"] = test::httpReply(200, archive);
    harness.replies["/feed.json"] = test::httpReply(200, feedFor(harness.server.url("/archive"), digest, fileName));
  }

  // The states an install starts from, each with its install folder as the next start
  // must keep it (its tree, cache included) when the update does not complete.
  struct StartState {
    std::string name;
    std::function<void()> make;
    std::map<std::string, std::string> old;  // the install folder's tree; empty: none
  };
  std::vector<StartState> startStates() {
    const fs::path root = installRoot();
    const fs::path previous = appData.folder() / "starnet.previous", staging = appData.folder() / "starnet.partial";
    const auto oldInstall = [](const fs::path& folder, bool withCache) {
      fs::create_directories(folder / "lib");
      std::ofstream(folder / "lib" / "weights.pb") << "old weights";
      if (withCache) {
        fs::create_directories(folder / "cache" / "tiles");
        std::ofstream(folder / "cache" / "tiles" / "t0") << "kept";
      }
    };
    const auto brokenTool = [](const fs::path& folder) { fs::create_symlink("starnet2.gone", folder / "starnet2"); };
    // The trees the old installs must keep, made aside.
    const auto treeMade = [this](const std::function<void(const fs::path&)>& make) {
      const fs::path folder = work.path() / "old";
      fs::remove_all(folder);
      make(folder);
      return treeOf(folder);
    };
    const auto missing = treeMade([&](const fs::path& folder) { oldInstall(folder, true); });
    const auto broken = treeMade([&](const fs::path& folder) {
      oldInstall(folder, true);
      brokenTool(folder);
    });
    return {
        {"nothing installed", [] {}, {}},
        {"tool missing", [=] { oldInstall(root, true); }, missing},
        {"tool broken",
         [=] {
           oldInstall(root, true);
           brokenTool(root);
         },
         broken},
        // What an update killed between its renames left, before such a swap was put
        // back: the install set aside without its tool, its cache in the staging folder
        // beside part of the package, the unpacked archive in the download folder.
        {"update killed by an earlier version",
         [=, this] {
           oldInstall(previous, false);
           fs::create_directories(staging / "cache" / "tiles");
           std::ofstream(staging / "cache" / "tiles" / "t0") << "kept";
           std::ofstream(staging / "starnet2") << "part of a tool";
           fs::create_directories(downloads() / "extract" / "package");
           std::ofstream(downloads() / "extract" / "package" / "starnet2") << "unpacked";
         },
         missing},
    };
  }
  // Resets the data folder to state, with a user's lookalikes of temporaries in the
  // download folder.
  void makeState(const StartState& state) {
    fs::remove_all(appData.folder());
    fs::create_directories(downloads());
    test::plantLookalikes(downloads());
    state.make();
  }
  // An install of archive, run until its file work waits on "background", unrun:
  // for a test that runs it in a child process. Null when it never got there.
  std::unique_ptr<Attempt> attemptUntilFileWork(const std::string& archive) {
    auto attempt = std::make_unique<Attempt>();
    serveArchive(attempt->install, archive);
    if (!attempt->install.startUntilBackgroundPosts()) return nullptr;
    return attempt;
  }
  // What the next start finds after an update that did not run through.
  struct NextStart {
    bool isNew = false;  // the new package, complete
    bool isOld = false;  // the old install, byte for byte
    bool cacheKept = false;
    bool leftBehind = false;  // anything beside the install or in the download folder
  };
  NextStart nextStart(const StartState& state, const std::map<std::string, std::string>& package) {
    starnetPresence().refresh();
    NextStart found;
    const auto tree = treeOf(installRoot());
    found.cacheKept = subtree(tree, "cache") == subtree(state.old, "cache");
    auto withoutCache = tree;
    std::erase_if(withoutCache,
                  [](const auto& entry) { return entry.first == "cache" || entry.first.starts_with("cache/"); });
    found.isNew = withoutCache == package;
    found.isOld = tree == state.old;
    for (const std::string& name : namesIn(appData.folder())) {
      if (name != "cache" && name != "starnet") found.leftBehind = true;
    }
    found.leftBehind = found.leftBehind || namesIn(appData.folder() / "cache") != std::vector<std::string>{"starnet"} ||
                       namesIn(downloads()).size() != test::temporaryLookalikes().size();
    EXPECT_TRUE(test::lostLookalikes(downloads()).empty());
    return found;
  }
  // Tallies of what the next starts found.
  struct Tally {
    int endedNew = 0, endedOld = 0, neither = 0, cacheLost = 0, leftBehind = 0;
    void add(const NextStart& found) {
      endedNew += found.isNew;
      endedOld += found.isOld && !found.isNew;
      neither += !found.isNew && !found.isOld;
      cacheLost += !found.cacheKept;
      leftBehind += found.leftBehind;
    }
    std::string text() const {
      return format_string("new install %d, old install %d, neither %d; cache lost %d, files left behind %d",
                           endedNew, endedOld, neither, cacheLost, leftBehind);
    }
    void expectClean() const {
      EXPECT_EQ(neither, 0);
      EXPECT_EQ(cacheLost, 0);
      EXPECT_EQ(leftBehind, 0);
    }
  };
  // The package of packageArchive() as installed, without a cache.
  std::map<std::string, std::string> packageTree() {
    const fs::path folder = work.path() / "installed";
    fs::remove_all(folder);
    fs::create_directories(folder / "lib");
    std::ofstream(folder / "starnet2") << "#!/bin/sh\necho starnet\n";
    std::ofstream(folder / "lib" / "weights.pb") << "weights";
    return treeOf(folder);
  }
  // "FROM -> TO", relative to the data folder, when change (runKilledAtChange's) is a
  // rename of the swap, between the install, its cache, and the folders beside it.
  std::string swapRename(const std::string& change) const {
    static const std::vector<std::string> ends{"starnet", "starnet/cache", "starnet.previous", "starnet.partial",
                                               "starnet.partial/cache"};
    if (!change.starts_with("rename ")) return "";
    const std::string paths = change.substr(7);
    const size_t space = paths.find(' ');
    const auto inData = [this](const std::string& path) {
      return fs::path(path).lexically_relative(appData.folder()).string();
    };
    const std::string from = inData(paths.substr(0, space)), to = inData(paths.substr(space + 1));
    const auto isEnd = [](const std::string& name) { return std::find(ends.begin(), ends.end(), name) != ends.end(); };
    return isEnd(from) && isEnd(to) ? from + " -> " + to : "";
  }
  test::ScopedAppData appData;
  test::TempDir work;
  test::InstallHarness install;
  test::ScopedServiceAddresses addresses;
};

TEST_F(StarnetInstallTest, InstallsTheSubfolderPackageKeepingCache) {
  const std::string archive = packageArchive();
  // An upper-case digest and no "file_name" in the feed.
  std::string digest = sha256Of(archive, work.path() / "sum");
  std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
  serveArchive(install, archive, digest);
  // A previous install: its files go, its "cache" stays.
  fs::create_directories(installRoot() / "cache");
  std::ofstream(installRoot() / "cache" / "tile") << "kept";
  std::ofstream(installRoot() / "old-file") << "old";

  EXPECT_FALSE(starnetPresence().get());
  install.start();
  ASSERT_TRUE(install.finish());
  ASSERT_EQ(install.done, (std::vector<std::pair<bool, std::string>>{{true, ""}}));
  EXPECT_TRUE(starnetInstalled());
  EXPECT_TRUE(starnetPresence().get());  // read again as the install ended
  EXPECT_EQ(namesIn(installRoot()), (std::vector<std::string>{"cache", "lib", "starnet2"}));
  EXPECT_EQ(test::readBytes(installRoot() / "cache" / "tile"), "kept");
  EXPECT_EQ(test::readBytes(installRoot() / "lib" / "weights.pb"), "weights");
  const fs::perms perms = fs::status(starnetExePath()).permissions();
  for (const fs::perms exec : {fs::perms::owner_exec, fs::perms::group_exec, fs::perms::others_exec}) {
    EXPECT_NE(perms & exec, fs::perms::none);
  }
  EXPECT_TRUE(namesIn(downloads()).empty());  // the archive is not kept
  EXPECT_EQ(namesIn(appData.folder()), (std::vector<std::string>{"cache", "starnet"}));
  ASSERT_GE(install.progress.size(), 6u);
  EXPECT_EQ(install.progress.front(), "Checking release");
  EXPECT_EQ(install.progress[1], "Downloading");
  EXPECT_EQ(std::vector<std::string>(install.progress.end() - 3, install.progress.end()),
            (std::vector<std::string>{"Verifying", "Extracting", "Installing"}));
}

TEST_F(StarnetInstallTest, InstalledToolIsNotFetchedAgain) {
  fs::create_directories(installRoot());
  std::ofstream(installRoot() / "starnet2") << "tool";
  install.start();
  ASSERT_EQ(install.done.size(), 1u);  // before starnetInstall returned
  EXPECT_EQ(install.done[0], std::make_pair(true, std::string()));
  install.main.pump();
  EXPECT_TRUE(install.progress.empty());
  EXPECT_TRUE(install.server.received().empty());
}

TEST_F(StarnetInstallTest, FeedChecksInOrder) {
  const std::string good = R"("url": "https://localhost/a.zip", "sha256": ")" + std::string(64, 'a') + "\"";
  const struct {
    std::string feed;
    std::string error;
  } cases[] = {
      {"{not json", "failed to parse latest version feed"},
      {"[1, 2]", "latest feed is not an object"},
      {R"({"tools": {}})", "unexpected latest feed schema"},
      {R"({"schema": 3, "tools": {}})", "unexpected latest feed schema"},
      {R"({"schema": "other", "tools": {}})", "unexpected latest feed schema"},
      {R"({"schema": "test-feed", "tools": []})", "latest feed missing tools"},
      {R"({"schema": "test-feed", "tools": {"starnet": {}}})", "latest feed missing starnet2"},
      {R"({"schema": "test-feed", "tools": {"starnet2": {"latest": "x"}}})", "latest feed missing platform entries"},
      {R"({"schema": "test-feed", "tools": {"starnet2": {"latest": {"macos-arm64": {}}}}})",
       "latest feed missing linux-test"},
      {R"({"schema": "test-feed", "tools": {"starnet2": {"latest": {"linux-test": {"packages": 1}}}}})",
       "latest feed missing packages"},
      {R"({"schema": "test-feed", "tools": {"starnet2": {"latest": {"linux-test": {"packages": {}}}}}})",
       "latest feed missing archive package"},
      {feedWith(R"("url": 7, "sha256": ")" + std::string(64, 'a') + "\""), "archive download url is empty"},
      {feedWith(R"("url": "", "sha256": ")" + std::string(64, 'a') + "\""), "archive download url is empty"},
      {feedWith(R"("url": "https://localhost/a.zip", "sha256": ")" + std::string(63, 'a') + "\""),
       "archive sha256 is missing or invalid"},
      {feedWith(R"("url": "https://localhost/a.zip")"), "archive sha256 is missing or invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.feed);
    Attempt attempt;
    test::InstallHarness& feedOnly = attempt.install;
    feedOnly.replies["/feed.json"] = test::httpReply(200, c.feed);
    feedOnly.start();
    ASSERT_TRUE(feedOnly.finish());
    EXPECT_EQ(feedOnly.done, (std::vector<std::pair<bool, std::string>>{{false, c.error}}));
    EXPECT_EQ(feedOnly.server.received().size(), 1u);  // no download
  }
  install.start();  // no feed served: the client's text
  ASSERT_TRUE(install.finish());
  EXPECT_EQ(install.done, (std::vector<std::pair<bool, std::string>>{{false, "HTTP 404"}}));
}

TEST_F(StarnetInstallTest, ArchiveFailuresReachDoneWithTheirTexts) {
  const std::string archive = packageArchive();
  const struct {
    std::string name;
    std::string archive;
    std::string digest;  // empty: the archive's own
    std::string error;
  } cases[] = {
      {"wrong digest", archive, std::string(64, 'b'), "downloaded archive failed SHA-256 verification"},
      {"no tool", packageArchive(false), "", "starnet2 was not found in the downloaded archive"},
      {"not an archive", std::string(300, 'x'), "", ""},
      {"an entry for each of the limit's", packageArchive(true, kUnpackLimits.entries), "",
       format_string("archive holds more than %llu entries", static_cast<unsigned long long>(kUnpackLimits.entries))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Attempt own;
    test::InstallHarness& attempt = own.install;
    serveArchive(attempt, c.archive, c.digest, "s.zip");
    attempt.start();
    ASSERT_TRUE(attempt.finish());
    ASSERT_EQ(attempt.done.size(), 1u);
    EXPECT_FALSE(attempt.done[0].first);
    if (c.error.empty()) {
      EXPECT_FALSE(attempt.done[0].second.empty());
      EXPECT_LE(attempt.done[0].second.size(), 180u);
    } else {
      EXPECT_EQ(attempt.done[0].second, c.error);
    }
    EXPECT_FALSE(starnetInstalled());
    EXPECT_FALSE(fs::exists(downloads() / "extract"));
    EXPECT_TRUE(namesIn(downloads()).empty());  // nor the archive
  }
}

TEST_F(StarnetInstallTest, FeedFileNameStaysInsideTheDownloadFolder) {
  for (const std::string name : {"../x", "/tmp/x", "..", "."}) {
    SCOPED_TRACE(name);
    fs::remove_all(appData.folder());
    fs::create_directories(appData.folder());
    Attempt own;
    test::InstallHarness& attempt = own.install;
    serveArchive(attempt, packageArchive(), "", name);
    attempt.start();
    ASSERT_TRUE(attempt.finish());
    EXPECT_EQ(attempt.done, (std::vector<std::pair<bool, std::string>>{{true, ""}}));
    EXPECT_TRUE(namesIn(downloads()).empty());
    EXPECT_FALSE(fs::exists(downloads().parent_path() / "x"));
    EXPECT_EQ(namesIn(appData.folder()), (std::vector<std::string>{"cache", "starnet"}));
  }
}

// Cancels at one stage: during the feed, while the download stalls, before the archive
// is written, as verifying, unpacking and copying start (each announced by a post).
TEST_F(StarnetInstallTest, CancelAtEveryStageLeavesNoCallbackAndNoFile) {
  const std::string archive = packageArchive();
  enum class Stage { feed, download, write, verify, unpack, copy };
  for (Stage stage : {Stage::feed, Stage::download, Stage::write, Stage::verify, Stage::unpack, Stage::copy}) {
    SCOPED_TRACE(int(stage));
    fs::remove_all(appData.folder());
    Attempt own;
    test::InstallHarness& attempt = own.install;
    serveArchive(attempt, archive);
    if (stage == Stage::feed) attempt.replies["/feed.json"] = test::TestReply{{}, 0, 0, true};
    if (stage == Stage::download) attempt.replies["/archive"] = test::TestReply{{}, 0, 0, true};
    bool backgroundHasWork = false;
    attempt.background.setPostHook([&] { backgroundHasWork = true; });
    attempt.start();
    if (stage <= Stage::download) {
      const size_t requests = stage == Stage::feed ? 1 : 2;
      ASSERT_TRUE(attempt.pumpUntil([&] { return attempt.server.received().size() == requests; }));
      const size_t progressSeen = attempt.progress.size();
      attempt.session->cancel();
      test::pumpFor(attempt.main, std::chrono::milliseconds(200));
      EXPECT_EQ(attempt.progress.size(), progressSeen);
    } else {
      ASSERT_TRUE(test::pumpUntil(attempt.main, [&] { return backgroundHasWork; }));
      const size_t progressSeen = attempt.progress.size();
      const int cancelAt = int(stage) - int(Stage::write);
      EXPECT_EQ(attempt.runBackgroundCancellingAt(cancelAt), cancelAt);  // the stage meant was reached
      EXPECT_EQ(attempt.progress.size(), progressSeen);
    }
    EXPECT_TRUE(attempt.done.empty());
    EXPECT_FALSE(starnetInstalled());
    EXPECT_FALSE(fs::exists(installRoot()));
    EXPECT_FALSE(fs::exists(downloads() / "extract"));
    if (stage <= Stage::write) {
      EXPECT_FALSE(fs::exists(downloads() / "starnet2_cli.zip"));
    }
  }
}

TEST_F(StarnetInstallTest, HostileArchiveChangesNothingOutside) {
  REQUIRE_INPUT(test::pythonHas({"zipfile"}), "Debian's python3 with zipfile");
  const fs::path outside = work.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret") << "outside";
  // Entries that leave the folder by name are refused by the shared unpacking (see the
  // star database's installer); these try it through links and special bits.
  const std::vector<std::string> entries{"file:pkg/starnet2:tool", "setuid:pkg/helper:suid", "link:pkg/root:/",
                                         "link:pkg/secret:" + (outside / "secret").string(),
                                         "link:pkg/dir/up:../..", "file:pkg/dir/data:data"};
  std::vector<std::string> args{(work.path() / "hostile.zip").string()};
  args.insert(args.end(), entries.begin(), entries.end());
  test::runPython(KELVO_SOURCE_DIR "/tests/astrometry/hostile_zip.py", args);
  serveArchive(install, test::readBytes(work.path() / "hostile.zip"));
  install.start();
  ASSERT_TRUE(install.finish());
  ASSERT_EQ(install.done, (std::vector<std::pair<bool, std::string>>{{true, ""}}));
  EXPECT_EQ(namesIn(outside), std::vector<std::string>{"secret"});
  EXPECT_EQ(test::readBytes(outside / "secret"), "outside");
  // Plain files and folders only, no setuid bit, no link.
  EXPECT_EQ(namesIn(installRoot()), (std::vector<std::string>{"dir", "helper", "starnet2"}));
  EXPECT_EQ(namesIn(installRoot() / "dir"), std::vector<std::string>{"data"});
  std::error_code ec;
  for (fs::recursive_directory_iterator it(installRoot(), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    EXPECT_FALSE(it->is_symlink()) << it->path();
    struct stat info {};
    ASSERT_EQ(::lstat(it->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID), 0u) << it->path();
  }
}

// A copy that fails or is cancelled leaves the previous install as it was, and nothing
// beside it; one that works replaces it, keeping its "cache".
TEST_F(StarnetInstallTest, FailedCopyKeepsThePreviousInstall) {
  const fs::path source = work.path() / "package", destination = work.path() / "starnet";
  const auto previousInstall = [&] {
    fs::remove_all(destination);
    fs::create_directories(destination / "cache");
    fs::create_directories(destination / "lib");
    std::ofstream(destination / "starnet2") << "old tool";
    std::ofstream(destination / "lib" / "weights.pb") << "old weights";
    std::ofstream(destination / "cache" / "tile") << "kept";
  };
  const auto writePackage = [&](bool withTool) {
    fs::remove_all(source);
    fs::create_directories(source / "lib");
    std::ofstream(source / "lib" / "weights.pb") << "new weights";
    if (withTool) std::ofstream(source / "starnet2") << "new tool";
  };
  const struct {
    const char* what;
    bool withTool;
    bool cancelled;
    std::string error;
  } cases[] = {
      {"package without the tool", false, false, "installed package does not contain starnet2"},
      {"cancelled", true, true, "cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    previousInstall();
    writePackage(c.withTool);
    std::string error;
    EXPECT_FALSE(copyPackage(source, destination, error, [&] { return c.cancelled; }));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(namesIn(destination), (std::vector<std::string>{"cache", "lib", "starnet2"}));
    EXPECT_EQ(test::readBytes(destination / "starnet2"), "old tool");
    EXPECT_EQ(test::readBytes(destination / "lib" / "weights.pb"), "old weights");
    EXPECT_EQ(namesIn(work.path()), (std::vector<std::string>{"package", "starnet"}));
  }
  previousInstall();
  writePackage(true);
  std::string error;
  ASSERT_TRUE(copyPackage(source, destination, error, [] { return false; })) << error;
  EXPECT_EQ(test::readBytes(destination / "starnet2"), "new tool");
  EXPECT_EQ(test::readBytes(destination / "lib" / "weights.pb"), "new weights");
  EXPECT_EQ(test::readBytes(destination / "cache" / "tile"), "kept");
  EXPECT_EQ(namesIn(work.path()), (std::vector<std::string>{"package", "starnet"}));
}

// A cancellation that lands at any step of the copy (before an entry, while the last
// and largest file is copied, just before the swap) leaves the previous install byte
// for byte, its tool's own cache included; only one that comes after the swap keeps
// the new package.
TEST_F(StarnetInstallTest, CancelAtEveryStepOfTheCopyKeepsThePreviousInstall) {
  const fs::path source = work.path() / "package", destination = work.path() / "starnet";
  fs::create_directories(destination / "cache" / "tiles");
  fs::create_directories(destination / "lib");
  std::ofstream(destination / "starnet2") << "old tool";
  std::ofstream(destination / "lib" / "weights.pb") << std::string(3 << 20, 'o');
  std::ofstream(destination / "cache" / "tiles" / "t0") << "kept";
  const std::map<std::string, std::string> previous = treeOf(destination);

  fs::create_directories(source / "lib");
  std::ofstream(source / "starnet2") << "new tool";
  std::ofstream(source / "lib" / "libtf.so") << "library";
  std::ofstream(source / "zz-weights.pb") << std::string(5 << 20, 'n');
  // The entries are asked about one by one, then once more before the swap.
  const int entries = static_cast<int>(std::distance(fs::recursive_directory_iterator(source), {}));
  for (int cancelAt = 0; cancelAt <= entries; ++cancelAt) {
    SCOPED_TRACE(cancelAt);
    int asked = 0;
    std::string error;
    EXPECT_FALSE(copyPackage(source, destination, error, [&] { return asked++ >= cancelAt; }));
    EXPECT_EQ(error, "cancelled");
    EXPECT_EQ(treeOf(destination), previous);
    EXPECT_EQ(namesIn(work.path()), (std::vector<std::string>{"package", "starnet"}));
  }
  std::string error;
  ASSERT_TRUE(copyPackage(source, destination, error, [] { return false; })) << error;
  EXPECT_TRUE(test::readBytes(destination / "zz-weights.pb") == std::string(5 << 20, 'n'));
  EXPECT_EQ(test::readBytes(destination / "cache" / "tiles" / "t0"), "kept");
}

// The swap is the install's last change, claimed for good: a cancellation that comes
// at either step between its renames is refused, and the new package goes in place
// whole beside the tool's cache.
TEST_F(StarnetInstallTest, ACancellationDuringTheSwapIsRefused) {
  const fs::path source = work.path() / "package", destination = work.path() / "starnet";
  fs::create_directories(source);
  std::ofstream(source / "starnet2") << "new tool";
  for (const SwapStep step : {SwapStep::cacheHandedOver, SwapStep::installSetAside}) {
    SCOPED_TRACE(static_cast<int>(step));
    fs::remove_all(destination);
    fs::create_directories(destination / "cache");
    std::ofstream(destination / "starnet2") << "old tool";
    std::ofstream(destination / "cache" / "t0") << "kept";
    InstallSession session;
    std::vector<bool> refused;
    std::string error;
    ASSERT_TRUE(copyPackage(
        source, destination, error, [&] { return session.cancelled.load(); },
        [&] { return session.claimChange(ChangeHold::forGood); },
        [&](SwapStep reached) {
          if (reached == step) refused.push_back(!session.cancel());
        }))
        << error;
    EXPECT_EQ(refused, std::vector<bool>{true});
    EXPECT_FALSE(session.cancelled);
    EXPECT_EQ(test::readBytes(destination / "starnet2"), "new tool");
    EXPECT_EQ(test::readBytes(destination / "cache" / "t0"), "kept");
    EXPECT_EQ(namesIn(work.path()), (std::vector<std::string>{"package", "starnet"}));
  }
}

// From every state an install starts from, a cancellation as the copy starts (when
// "Installing" is posted) leaves the old install byte for byte and no word; one that
// comes once the new package is in place (as done is posted) is refused: done
// reports the install, and what counts as installed is read again.
TEST_F(StarnetInstallTest, ACancellationKeepsTheOldInstallOrReportsTheNewOne) {
  const std::string archive = packageArchive();
  const auto package = packageTree();
  const int installingPost = 3, donePost = 4;  // after "Verifying" and "Extracting"
  for (const StartState& state : startStates()) {
    for (const int cancelAt : {installingPost, donePost}) {
      SCOPED_TRACE(state.name + ", cancelled at post " + std::to_string(cancelAt));
      makeState(state);
      ASSERT_FALSE(starnetPresence().refresh());  // as read at start
      const auto attempt = attemptUntilFileWork(archive);
      ASSERT_TRUE(attempt);
      EXPECT_EQ(attempt->install.runBackgroundCancellingAt(cancelAt), cancelAt);
      if (cancelAt == donePost) {
        EXPECT_EQ(attempt->install.done, (std::vector<std::pair<bool, std::string>>{{true, ""}}));
        EXPECT_TRUE(starnetPresence().get());
      } else {
        EXPECT_TRUE(attempt->install.done.empty());
      }
      const NextStart found = nextStart(state, package);
      EXPECT_EQ(found.isNew, cancelAt == donePost);
      EXPECT_EQ(found.isOld, cancelAt == installingPost);
      EXPECT_TRUE(found.cacheKept);
      EXPECT_FALSE(found.leftBehind);
    }
  }
}

// An update killed between the renames of its swap (for real: a child process that
// kills itself at that step) leaves the install without its tool's cache, or missing
// with the old install complete beside it. Either is put back at the next read of the
// installed state, byte for byte; the next install, cancelled during its copy, then
// loses nothing, and one that runs through keeps the cache.
TEST_F(StarnetInstallTest, AnUpdateKilledBetweenItsRenamesIsPutBack) {
  const fs::path source = work.path() / "package";
  fs::create_directories(source / "lib");
  std::ofstream(source / "starnet2") << "new tool";
  std::ofstream(source / "lib" / "weights.pb") << "new weights";
  for (const SwapStep step : {SwapStep::cacheHandedOver, SwapStep::installSetAside}) {
    SCOPED_TRACE(static_cast<int>(step));
    fs::remove_all(appData.folder());
    fs::create_directories(installRoot() / "cache" / "tiles");
    fs::create_directories(installRoot() / "lib");
    std::ofstream(installRoot() / "starnet2") << "old tool";
    std::ofstream(installRoot() / "lib" / "weights.pb") << "old weights";
    std::ofstream(installRoot() / "cache" / "tiles" / "t0") << "kept";
    const std::map<std::string, std::string> installed = treeOf(installRoot());

    const pid_t child = ::fork();
    if (child == 0) {
      std::string error;
      copyPackage(source, installRoot(), error, [] { return false; }, {}, [step](SwapStep reached) {
        if (reached == step) ::raise(SIGKILL);
      });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    ASSERT_TRUE(starnetPresence().refresh());  // as read at the next start
    EXPECT_EQ(treeOf(installRoot()), installed);

    std::string error;
    EXPECT_FALSE(copyPackage(source, installRoot(), error, [] { return true; }));
    EXPECT_EQ(error, "cancelled");
    EXPECT_EQ(treeOf(installRoot()), installed);
    EXPECT_EQ(namesIn(appData.folder()), (std::vector<std::string>{"starnet"}));

    ASSERT_TRUE(copyPackage(source, installRoot(), error, [] { return false; })) << error;
    EXPECT_EQ(test::readBytes(installRoot() / "starnet2"), "new tool");
    EXPECT_EQ(test::readBytes(installRoot() / "cache" / "tiles" / "t0"), "kept");
    EXPECT_EQ(namesIn(appData.folder()), (std::vector<std::string>{"starnet"}));
  }
}

// An update killed at every change it makes to the disk (the archive's write, the
// unpacking's folder, each file of the copy, each rename of the swap and the removal
// of the old install and of the download), from every state an update starts from,
// so that each rename of the swap is killed both before and after: the next start
// finds the old install byte for byte or the new one complete, the tool's cache kept,
// and nothing left beside the install or in the download folder, which is where an
// install starts from again.
TEST_F(StarnetInstallTest, AnUpdateKilledAtEveryChangeEndsOldOrNewWithItsCache) {
  const std::string archive = packageArchive();
  const auto package = packageTree();
  for (const StartState& state : startStates()) {
    SCOPED_TRACE(state.name);
    int kills = 0;
    Tally tally;
    // By rename of the swap: what the kills before and after it left.
    std::map<std::string, std::string> swapKills;
    std::string lastSwapRename;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      makeState(state);
      auto killed = attemptUntilFileWork(archive);
      ASSERT_TRUE(killed);
      std::string change;
      const test::ChildEnd end = test::runKilledAtChange(n, [&] { killed->install.background.pump(); }, &change);
      killed.reset();
      ASSERT_NE(end, test::ChildEnd::failed);
      const NextStart found = nextStart(state, package);
      if (end == test::ChildEnd::finished) {
        EXPECT_TRUE(found.isNew && found.cacheKept && !found.leftBehind);
        break;
      }
      tally.add(found);
      ++kills;
      const std::string left = std::string(found.isNew ? "new" : found.isOld ? "old" : "neither") +
                               (found.cacheKept ? "" : ", cache lost") + (found.leftBehind ? ", files left" : "");
      if (!lastSwapRename.empty()) swapKills[lastSwapRename] += " after: " + left;
      lastSwapRename = swapRename(change);
      if (!lastSwapRename.empty()) swapKills[lastSwapRename] += " before: " + left;
    }
    std::printf("[ rehearsal ] %s: %d kills; %s\n", state.name.c_str(), kills, tally.text().c_str());
    for (const auto& [rename, left] : swapKills) {
      std::printf("[ rehearsal ]   killed at %s:%s\n", rename.c_str(), left.c_str());
    }
    tally.expectClean();
    // Every rename of the swap this state makes was killed before and after.
    std::vector<std::string> renames{"starnet.partial -> starnet"};
    if (!state.old.empty()) {
      renames.insert(renames.begin(), {"starnet -> starnet.previous", "starnet/cache -> starnet.partial/cache"});
    }
    for (const std::string& rename : renames) {
      const std::string& left = swapKills[rename];
      EXPECT_TRUE(left.find("before") != std::string::npos && left.find("after") != std::string::npos)
          << rename << left;
    }
    EXPECT_EQ(swapKills.size(), renames.size()) << ::testing::PrintToString(swapKills);
  }
}

// An update on a disk that fills at each size (a tmpfs of one page, two, ... over the
// data folder of a child process), from every state an update starts from, installs
// the package or fails; either way the next start finds the old install byte for byte
// or the new one complete, the cache kept and nothing left behind.
TEST_F(StarnetInstallTest, AnUpdateOnADiskThatFillsEndsOldOrNewWithItsCache) {
  const std::string archive = packageArchive();
  const auto package = packageTree();
  const fs::path left = work.path() / "left";
  for (const StartState& state : startStates()) {
    SCOPED_TRACE(state.name);
    int failed = 0;
    Tally tally;
    for (uint64_t pages = 1;; ++pages) {
      SCOPED_TRACE(pages);
      makeState(state);
      auto full = attemptUntilFileWork(archive);
      ASSERT_TRUE(full);
      const test::SmallDiskRun run = test::runOnSmallDisk(appData.folder(), pages * 4096, left, [&] {
        full->install.background.pump();
        full->install.main.pump();
        if (full->install.done.size() != 1) return std::string("no answer");
        return full->install.done[0].first ? std::string("ok") : full->install.done[0].second;
      });
      full.reset();
      if (run.end == test::SmallDiskRun::unavailable) GTEST_SKIP() << "no tmpfs of our own here: " << run.text;
      if (run.end == test::SmallDiskRun::tooSmall) continue;
      fs::remove_all(appData.folder());
      fs::copy(left, appData.folder(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      const NextStart found = nextStart(state, package);
      if (run.text == "ok") {
        EXPECT_TRUE(found.isNew && found.cacheKept && !found.leftBehind);
        std::printf("[ rehearsal ] %s: installed at %llu pages, %d smaller disks failed; %s\n", state.name.c_str(),
                    (unsigned long long)pages, failed, tally.text().c_str());
        break;
      }
      ++failed;
      EXPECT_FALSE(found.isNew) << run.text;  // a failure reported is a failure
      tally.add(found);
    }
    tally.expectClean();
  }
}

TEST_F(StarnetInstallTest, WithoutDataFolderFails) {
  test::ScopedNoAppData noData;
  ASSERT_TRUE(appDataDir().empty());
  EXPECT_FALSE(starnetInstalled());
  install.start();
  ASSERT_TRUE(install.pumpUntil());
  EXPECT_EQ(install.done[0], std::make_pair(false, std::string("application data folder is unavailable")));
  EXPECT_TRUE(install.server.received().empty());
}

}  // namespace
}  // namespace kelvo

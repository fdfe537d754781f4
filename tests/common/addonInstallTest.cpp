// The steps the add-on installers share: progress and completion texts on "main" and
// their silence after a cancellation, the trimmed failure texts, the written download
// and the package search, which takes no symbolic link for a file; a file placed whole
// once its change is claimed; the installed state read once and again only when told;
// the sweep of what killed installs left, which takes only their own temporaries.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/addonInstall.h"
#include "common/installScratch.h"
#include "common/installedState.h"
#include "common/staleTemporaries.h"
#include "common/temporaryName.h"
#include "common/threadQueue.h"
#include "archiveBytes.h"
#include "temporaryLookalikes.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

struct Recorded {
  std::vector<std::string> progress;
  std::vector<std::pair<bool, std::string>> done;
};

class InstallRunTest : public ::testing::Test {
protected:
  InstallRunTest() {
    main.startPassive("main");
    background.startPassive("background");
  }
  std::shared_ptr<InstallRun> makeRun() {
    return std::make_shared<InstallRun>(
        main, background, [this](const std::string& text) { seen.progress.push_back(text); },
        [this](bool ok, const std::string& text) { seen.done.emplace_back(ok, text); }, session);
  }

  ThreadQueue main, background;
  std::shared_ptr<InstallSession> session = std::make_shared<InstallSession>();
  Recorded seen;
};

TEST_F(InstallRunTest, DownloadProgressTexts) {
  const struct {
    uint64_t received, total;
    std::string text;
  } cases[] = {{0, 0, "Downloading"}, {500, 0, "Downloading"}, {3, 4, "Downloading 75%"},
               {0, 4, "Downloading 0%"}, {9, 4, "Downloading 100%"}};
  auto run = makeRun();
  for (const auto& c : cases) run->downloadProgress(c.received, c.total);
  main.pump();
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.text);
  EXPECT_EQ(seen.progress, expected);
  EXPECT_TRUE(seen.done.empty());
}

TEST_F(InstallRunTest, NothingArrivesOnMainAfterCancel) {
  auto run = makeRun();
  run->report("Extracting");
  run->finishInstall(false, "late");
  session->cancel();  // after posting, before "main" runs the tasks
  run->report("Installing");
  run->downloadProgress(1, 2);
  run->failTrimmed("failed");
  run->finishHere(true, "");
  main.pump();
  EXPECT_TRUE(seen.progress.empty());
  EXPECT_TRUE(seen.done.empty());
}

TEST_F(InstallRunTest, FailuresAreTrimmedAndCancelledIsSilent) {
  auto run = makeRun();
  run->failTrimmed("cancelled");
  run->failTrimmed(std::string(200, 'a') + std::string(100, 'b') + "\r\n\n");
  main.pump();
  ASSERT_EQ(seen.done.size(), 1u);
  EXPECT_FALSE(seen.done[0].first);
  EXPECT_EQ(seen.done[0].second, std::string(80, 'a') + std::string(100, 'b'));
}

// Reads between refreshes never probe: the first read does, then refresh, refreshAll
// and an install's done (rereadBeforeDone, before the caller hears of it).
TEST(InstalledState, ProbesAtTheFirstReadAndWhenToldOnly) {
  int probes = 0;
  bool onDisk = false;
  InstalledState state([&] {
    ++probes;
    return onDisk;
  });
  EXPECT_EQ(probes, 0);
  EXPECT_FALSE(state.get());
  onDisk = true;
  for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(state.get());
  EXPECT_EQ(probes, 1);
  EXPECT_TRUE(state.refresh());
  EXPECT_TRUE(state.get());
  onDisk = false;
  InstalledState::refreshAll();
  EXPECT_FALSE(state.get());
  EXPECT_EQ(probes, 3);

  onDisk = true;
  bool seenInstalled = false;
  const InstallDone done = rereadBeforeDone([&] { state.refresh(); }, [&](bool, const std::string&) {
    seenInstalled = state.get();
  });
  done(true, "");
  EXPECT_TRUE(seenInstalled);
  EXPECT_FALSE(rereadBeforeDone([&] { state.refresh(); }, {}));
}

TEST(TrimError, KeepsTheLastCharactersWithoutLineBreaks) {
  const struct {
    std::string text, trimmed;
  } cases[] = {
      {"", ""},
      {"\n\r\n", ""},
      {"bad zip\n", "bad zip"},
      {"first\nsecond\r\n", "first\nsecond"},
      {std::string(180, 'x'), std::string(180, 'x')},
      {"y" + std::string(180, 'x') + "\n", std::string(180, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(trimError(c.text), c.trimmed) << c.text;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(WriteDownload, WritesInPiecesAndLeavesNothingWhenStopped) {
  test::TempDir dir;
  std::string expected(3 * (size_t(1) << 20) + 17, '\0');
  for (size_t k = 0; k < expected.size(); ++k) expected[k] = char(k * 131 % 251);
  std::atomic<bool> cancelled{false};

  std::string body = expected;
  EXPECT_EQ(writeDownload(dir.path() / "a.zip", body, cancelled), WriteOutcome::written);
  EXPECT_EQ(readAll(dir.path() / "a.zip"), expected);
  EXPECT_TRUE(body.empty());

  cancelled = true;
  body = expected;
  EXPECT_EQ(writeDownload(dir.path() / "b.zip", body, cancelled), WriteOutcome::cancelled);
  EXPECT_FALSE(fs::exists(dir.path() / "b.zip"));
  EXPECT_TRUE(body.empty());

  cancelled = false;
  body = expected;
  EXPECT_EQ(writeDownload(dir.path() / "missing" / "c.zip", body, cancelled), WriteOutcome::failed);
  EXPECT_TRUE(body.empty());
}

// A file that changes what is installed is claimed as it goes in place: a
// cancellation that comes then is refused and the file lands whole; one that comes
// before (while the file is checked) keeps the old file. Neither leaves a temporary.
TEST(PlaceFile, AClaimedFileGoesInPlaceWhole) {
  test::TempDir dir;
  const fs::path path = dir.path() / "model.onnx";
  std::ofstream(path) << "old";
  InstallSession session;
  bool refused = false;
  Placed placed = placeFile(path, "new", session.cancelled, {}, ReplacingFile::kSyncFile, [&] {
    const bool claimed = session.claimChange(ChangeHold::untilEnded);
    refused = !session.cancel();
    return claimed;
  });
  EXPECT_EQ(placed.outcome, PlaceOutcome::placed);
  EXPECT_TRUE(refused);
  EXPECT_EQ(readAll(path), "new");

  session.endChange();
  const auto cancelling = [&](const fs::path&) {
    EXPECT_TRUE(session.cancel());
    return std::string();
  };
  placed = placeFile(path, "newer", session.cancelled, cancelling, ReplacingFile::kSyncFile,
                     [&] { return session.claimChange(ChangeHold::untilEnded); });
  EXPECT_EQ(placed.outcome, PlaceOutcome::cancelled);
  EXPECT_EQ(readAll(path), "new");
  EXPECT_EQ(test::namesIn(dir.path()), std::vector<std::string>{"model.onnx"});
}

TEST(FindPackageFolder, FirstPlainFileSkippingLinks) {
  test::TempDir dir;
  const fs::path root = dir.path() / "extract";
  fs::create_directories(root / "a" / "nested");
  fs::create_directories(dir.path() / "outside");
  std::ofstream(dir.path() / "outside" / "tool") << "outside";
  // A link named like the file, and a link to a folder holding it, do not count.
  fs::create_symlink(dir.path() / "outside" / "tool", root / "tool");
  fs::create_directory_symlink(dir.path() / "outside", root / "a" / "linked");
  EXPECT_TRUE(findPackageFolder(root, "tool").empty());
  EXPECT_FALSE(isPlainFile(root / "tool"));

  std::ofstream(root / "a" / "nested" / "tool") << "inside";
  EXPECT_EQ(findPackageFolder(root, "tool"), root / "a" / "nested");
  EXPECT_TRUE(isPlainFile(root / "a" / "nested" / "tool"));
  EXPECT_TRUE(findPackageFolder(dir.path() / "absent", "tool").empty());
}

TEST(UnpackArchive, ReportsTheToolsOutputOrTheFallback) {
  test::TempDir dir;
  std::ofstream(dir.path() / "bad.zip", std::ios::binary) << "PK\x03\x04 not really a zip archive";
  fs::create_directory(dir.path() / "out");
  std::atomic<bool> cancelled{false};
  std::string error;
  EXPECT_FALSE(unpackArchive(dir.path() / "bad.zip", dir.path() / "out", kUnpackLimits, cancelled, "fallback", error));
  EXPECT_NE(error.find("bsdtar"), std::string::npos) << error;

  cancelled = true;
  EXPECT_FALSE(unpackArchive(dir.path() / "bad.zip", dir.path() / "out", kUnpackLimits, cancelled, "fallback", error));
  EXPECT_EQ(error, "cancelled");
}

// Archives that unpack to far more than they weigh are stopped at the limits (lowered
// here to 1 MiB and 100 entries, so that the bombs stay small): one large file, many
// small ones, or many empty ones.
TEST(UnpackArchive, StopsPastTheLimits) {
  constexpr UnpackLimits kLimits{uint64_t(1) << 20, 100};
  const std::string tooLarge = "archive unpacks to more than 1.00 MB";
  const std::string tooMany = "archive holds more than 100 entries";
  const struct {
    const char* what;
    int files;
    uint64_t bytesEach;
    std::string error;
  } cases[] = {
      {"one file of 64 MiB of zeros", 1, uint64_t(64) << 20, tooLarge},
      {"40 files of 64 KiB", 40, uint64_t(64) << 10, tooLarge},
      {"at the size limit", 16, uint64_t(64) << 10, ""},
      {"3000 empty files", 3000, 0, tooMany},
      {"101 empty files", 101, 0, tooMany},
      {"at the entry limit", 100, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    fs::create_directories(dir.path() / "content");
    for (int i = 0; i < c.files; ++i) {
      const fs::path file = dir.path() / "content" / ("zeros" + std::to_string(i));
      std::ofstream{file};
      fs::resize_file(file, c.bytesEach);
    }
    test::zipFolder(dir.path() / "content", dir.path() / "bomb.zip");
    ASSERT_LT(fs::file_size(dir.path() / "bomb.zip"), uint64_t(1) << 20);
    fs::create_directory(dir.path() / "out");
    const std::atomic<bool> cancelled{false};
    std::string error;
    const bool unpacked =
        unpackArchive(dir.path() / "bomb.zip", dir.path() / "out", kLimits, cancelled, "fallback", error);
    EXPECT_EQ(unpacked, c.error.empty()) << error;
    EXPECT_EQ(error, c.error);
  }
}

// The sweep at an install's start takes what killed installs left, at once, and
// nothing else: temporaries (files and scratch folders) of writers that are gone and
// hold no lock, but neither those of a writer still running (another install in
// another process) nor of this one, nor one a writer elsewhere still holds locked, nor
// a user's files named like temporaries.
TEST(RemoveInstallLeftovers, TakesOnlyTemporariesOfWritersThatAreGone) {
  test::TempDir dir;
  const fs::path folder = dir.path();
  // A writer that keeps running until the pipe closes.
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  const pid_t running = ::fork();
  if (running == 0) {
    ::close(release[1]);
    char byte;
    [[maybe_unused]] const ssize_t ignored = ::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(release[0]);
  const pid_t gone = test::endedProcessId();
  const auto file = [&](const std::string& name) {
    std::ofstream(folder / name) << "x";
    return name;
  };
  const auto tree = [&](const std::string& name) {
    fs::create_directories(folder / name / "extract");
    std::ofstream(folder / name / "extract" / "starnet2") << "x";
    return name;
  };
  const std::vector<std::string> removed{file(temporaryName("d05_0101.1476", gone, "k1lled00")),
                                         tree(temporaryName("install", gone, "k1lled01"))};
  const std::string held = tree(temporaryName("install", gone, "h0ld1ng0"));
  const int heldLock = ::open((folder / held).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_TRUE(holdTemporaryLock(heldLock, true));
  const std::vector<std::string> kept{file(temporaryName("model.onnx", running, "runn1ng0")),
                                      tree(temporaryName("install", running, "runn1ng1")),
                                      file(temporaryName("d05_0101.1476", ::getpid(), "th1s0000")), held};
  test::plantLookalikes(folder);
  const InstallScratch live(folder);  // this process's own, locked
  ASSERT_TRUE(live);

  removeInstallLeftovers(folder);
  for (const std::string& name : removed) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::exists(live.path()));
  EXPECT_TRUE(test::lostLookalikes(folder).empty());

  // Once the writer has ended and the lock is let go, theirs go too.
  ::close(release[1]);
  ::waitpid(running, nullptr, 0);
  ::close(heldLock);
  removeInstallLeftovers(folder);
  for (const std::string& name : kept) {
    EXPECT_EQ(fs::exists(folder / name), temporaryWriter(name) == ::getpid()) << name;
  }
  EXPECT_TRUE(test::lostLookalikes(folder).empty());
}

}  // namespace
}  // namespace kelvo

// The star database installer against a loopback HTTPS server: a whole install from
// a zip whose files lie in a subfolder, an installed database left alone, the failure
// texts, cancellation at every stage and a cancellation refused once the marker is in
// place, archives that try to reach outside, torn databases repaired, and installs
// killed at every change or run out of disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "astapInstallHarness.h"
#include "astrometry/astapInstall.h"
#include "common/platform.h"
#include "common/sha256.h"
#include "common/temporaryName.h"
#include "killedChild.h"
#include "python.h"
#include "requireInput.h"
#include "scopedAppData.h"
#include "smallDisk.h"
#include "temporaryLookalikes.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::AstapInstallHarness;
using test::serve;

std::vector<test::SkyStar> smallSky() {
  test::SkySpec spec;
  spec.raDeg = 83;
  spec.decDeg = -5;
  spec.radiusDeg = 0.6;
  return test::syntheticSky(spec);
}

using test::namesIn;

// The entries of folder with the size and SHA-256 of their bytes ("folder" for a
// folder), but a user's lookalikes of temporaries.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  const auto& lookalikes = test::temporaryLookalikes();
  for (const std::string& name : namesIn(folder)) {
    if (std::find(lookalikes.begin(), lookalikes.end(), name) != lookalikes.end()) continue;
    if (fs::is_directory(folder / name)) {
      files[name] = "folder";
      continue;
    }
    const std::string bytes = test::readBytes(folder / name);
    files[name] = std::to_string(bytes.size()) + " " + sha256Hex(bytes.data(), bytes.size());
  }
  return files;
}

bool holdsTemporary(const fs::path& folder) {
  const auto names = namesIn(folder);
  return std::any_of(names.begin(), names.end(), [](const std::string& name) { return temporaryWriter(name) > 0; });
}

using Done = std::vector<std::pair<bool, std::string>>;

class AstapInstallTest : public ::testing::Test {
protected:
  fs::path catalog() const { return appData.folder() / "astap_catalog"; }
  fs::path downloads() const { return appData.folder() / "cache" / "astap" / "download"; }
  fs::path marker() const { return catalog() / "d05_0101.1476"; }

  // The database the sky's archive holds, by file name.
  std::map<std::string, std::string> databaseOf(const std::vector<test::SkyStar>& sky) {
    const fs::path folder = work.path() / "expected";
    fs::remove_all(folder);
    test::writeStarDatabase(folder, "d05", sky);
    return filesIn(folder);
  }
  // An empty data folder, then the state `start` makes.
  void resetData(const std::function<void()>& start = {}) {
    fs::remove_all(appData.folder());
    fs::create_directories(appData.folder());
    if (start) start();
  }
  // Installs from archive and expects the whole database in place, and nothing left in
  // the download folder but the user's files.
  void installWhole(const std::string& archive, const std::map<std::string, std::string>& database) {
    AstapInstallHarness install(serve(test::httpReply(200, archive)));
    install.start();
    ASSERT_TRUE(install.finish());
    EXPECT_EQ(install.done, (Done{{true, ""}}));
    EXPECT_EQ(filesIn(catalog()), database);
    EXPECT_TRUE(filesIn(downloads()).empty());
    EXPECT_TRUE(astapInstalled());
  }

  test::ScopedAppData appData;
  test::TempDir work;
};

TEST_F(AstapInstallTest, InstallsTheSubfolderMarkerLast) {
  const auto sky = smallSky();
  AstapInstallHarness install(serve(test::httpReply(200, test::d05Archive(work.path(), sky))));
  EXPECT_FALSE(astapInstalled());
  install.start();
  ASSERT_TRUE(install.pumpUntil());
  install.pumpUntil([] { return true; });  // anything still queued

  ASSERT_EQ(install.done.size(), 1u);
  EXPECT_EQ(install.done[0], std::make_pair(true, std::string()));
  EXPECT_TRUE(astapInstalled());
  ASSERT_GE(install.progress.size(), 3u);
  EXPECT_EQ(install.progress.front(), "Downloading");
  EXPECT_EQ(std::vector<std::string>(install.progress.end() - 2, install.progress.end()),
            (std::vector<std::string>{"Extracting", "Installing"}));

  // Exactly the writer's files, the .bak and readme left out, each byte for byte.
  const fs::path expected = work.path() / "expected";
  const auto written = test::writeStarDatabase(expected, "d05", sky);
  EXPECT_GT(written.size(), 2u);
  EXPECT_EQ(namesIn(catalog()), namesIn(expected));
  fs::file_time_type newest = fs::file_time_type::min();
  for (const auto& file : written) {
    EXPECT_EQ(test::readBytes(catalog() / file.filename()), test::readBytes(file)) << file;
    if (file.filename() != "d05_0101.1476") newest = std::max(newest, fs::last_write_time(catalog() / file.filename()));
  }
  EXPECT_GE(fs::last_write_time(catalog() / "d05_0101.1476"), newest);
  EXPECT_TRUE(namesIn(downloads()).empty());
}

TEST_F(AstapInstallTest, InstalledDatabaseIsNotFetchedAgain) {
  test::writeStarDatabase(catalog(), "d05", smallSky());
  AstapInstallHarness install(serve(test::httpReply(200, "unused")));
  install.start();
  ASSERT_EQ(install.done.size(), 1u);  // before astapInstall returned
  EXPECT_EQ(install.done[0], std::make_pair(true, std::string()));
  install.main.pump();
  EXPECT_TRUE(install.progress.empty());
  EXPECT_TRUE(install.server.received().empty());
}

TEST_F(AstapInstallTest, FailuresReachDoneWithTheirTexts) {
  const auto sky = smallSky();
  const std::string corrupt = "PK\x03\x04" + std::string(64, '\x7f');
  test::TestReply dropped;
  dropped.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nPK\x03\x04"};
  const struct {
    std::string name;
    test::TestReply reply;
    std::string error;  // empty: worked out in the case
    bool blockCatalog = false;
  } cases[] = {
      {"404", test::httpReply(404, "not here"), "HTTP 404"},
      {"dropped", dropped, ""},
      {"no marker", test::httpReply(200, test::d05Archive(work.path(), sky, false)),
       "downloaded archive does not contain the D05 star database"},
      {"corrupt", test::httpReply(200, corrupt), ""},
      {"catalogue blocked", test::httpReply(200, test::d05Archive(work.path(), sky)), "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(appData.folder());
    fs::create_directories(appData.folder());
    if (c.blockCatalog) std::ofstream(catalog()) << "a file where the folder belongs";
    AstapInstallHarness install(serve(c.reply));
    install.start();
    ASSERT_TRUE(install.pumpUntil());
    install.pumpUntil([] { return true; });
    ASSERT_EQ(install.done.size(), 1u);
    const auto& [ok, error] = install.done[0];
    EXPECT_FALSE(ok);
    EXPECT_FALSE(astapInstalled());
    EXPECT_TRUE(namesIn(downloads()).empty());  // neither the unpacked files nor the archive
    if (c.name == "dropped") {
      // The client's own text for the same answer.
      std::vector<HttpResponse> plain;
      install.client.get(install.server.url("/again"), [&](HttpResponse r) { plain.push_back(std::move(r)); }, {});
      ASSERT_TRUE(test::pumpUntil(install.main, [&] { return !plain.empty(); }));
      EXPECT_FALSE(plain[0].error.empty());
      EXPECT_EQ(error, plain[0].error);
    } else if (c.name == "corrupt") {
      // bsdtar's own complaint about the same archive, trimmed.
      fs::create_directories(work.path() / "out");
      std::ofstream(work.path() / "d05_star_database.zip", std::ios::binary) << corrupt;
      const std::atomic<bool> never{false};
      const ProcessResult direct =
          runProcess("/usr/bin/bsdtar", {"-xf", (work.path() / "d05_star_database.zip").string(), "-C",
                                         (work.path() / "out").string()}, {}, never);
      ASSERT_NE(direct.exitCode, 0);
      EXPECT_EQ(error, trimError(direct.output));
      EXPECT_LE(error.size(), 180u);
      EXPECT_NE(error.back(), '\n');
    } else if (c.blockCatalog) {
      EXPECT_TRUE(error.starts_with("failed to create catalog directory: ")) << error;
      EXPECT_GT(error.size(), std::string("failed to create catalog directory: ").size());
    } else {
      EXPECT_EQ(error, c.error);
    }
    if (c.name == "no marker") {
      EXPECT_TRUE(namesIn(catalog()).empty());
    }
  }
}

TEST_F(AstapInstallTest, WithoutDataFolderFails) {
  test::ScopedNoAppData noData;
  ASSERT_TRUE(appDataDir().empty());
  AstapInstallHarness install(serve(test::httpReply(200, "unused")));
  install.start();
  EXPECT_FALSE(astapInstalled());
  ASSERT_TRUE(install.pumpUntil());
  EXPECT_EQ(install.done[0], std::make_pair(false, std::string("application data folder is unavailable")));
  EXPECT_TRUE(install.server.received().empty());
  EXPECT_FALSE(fs::exists("astap_catalog"));
}

// Cancels at one stage: while the download stalls, before the archive is written, as
// unpacking starts ("Extracting" is posted), as copying starts ("Installing" is posted).
TEST_F(AstapInstallTest, CancelAtEveryStageLeavesNothingInstalled) {
  const std::string archive = test::d05Archive(work.path(), smallSky());
  enum class Stage { download, write, unpack, copy };
  for (Stage stage : {Stage::download, Stage::write, Stage::unpack, Stage::copy}) {
    SCOPED_TRACE(int(stage));
    fs::remove_all(appData.folder());
    test::TestReply reply = test::httpReply(200, archive);
    if (stage == Stage::download) reply = test::TestReply{{}, 0, 0, true};
    AstapInstallHarness install(serve(reply));
    bool backgroundHasWork = false;
    install.background.setPostHook([&] { backgroundHasWork = true; });
    install.start();
    if (stage == Stage::download) {
      ASSERT_TRUE(install.pumpUntil([&] { return !install.server.received().empty(); }));
      install.session->cancel();
      test::pumpFor(install.main, std::chrono::milliseconds(200));
    } else {
      ASSERT_TRUE(test::pumpUntil(install.main, [&] { return backgroundHasWork; }));
      const size_t progressSeen = install.progress.size();
      const int cancelAt = stage == Stage::write ? 0 : stage == Stage::unpack ? 1 : 2;
      EXPECT_EQ(install.runBackgroundCancellingAt(cancelAt), cancelAt);  // the stage meant was reached
      EXPECT_EQ(install.progress.size(), progressSeen);
    }
    EXPECT_TRUE(install.done.empty());
    EXPECT_FALSE(astapInstalled());
    EXPECT_FALSE(fs::exists(downloads() / "extract"));
    if (stage <= Stage::write) {
      EXPECT_FALSE(fs::exists(downloads() / "d05_star_database.zip"));
    }
  }
}

// The marker is the install's last change, claimed for good: a cancellation that
// comes once it is in place (as done is posted) is refused, and done reports the
// database installed.
TEST_F(AstapInstallTest, ACancellationOnceTheMarkerIsInPlaceIsRefused) {
  const auto sky = smallSky();
  AstapInstallHarness install(serve(test::httpReply(200, test::d05Archive(work.path(), sky))));
  ASSERT_TRUE(install.startUntilBackgroundPosts());
  const int donePost = 3;  // after "Extracting" and "Installing"
  EXPECT_EQ(install.runBackgroundCancellingAt(donePost), donePost);
  EXPECT_FALSE(install.session->cancelled);
  EXPECT_EQ(install.done, (Done{{true, ""}}));
  EXPECT_EQ(filesIn(catalog()), databaseOf(sky));
  EXPECT_TRUE(astapInstalled());
}

TEST_F(AstapInstallTest, HostileArchiveStaysInside) {
  REQUIRE_INPUT(test::pythonHas({"zipfile"}), "Debian's python3 with zipfile");
  const fs::path outside = work.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret") << "not a star database";
  std::string escape;
  for (int k = 0; k < 20; ++k) escape += "../";
  escape += fs::relative(outside, "/").string() + "/escaped";
  // Area files of no star: a header whose last byte gives 5-byte records.
  const std::string area = std::string(109, 'h') + '\x05';
  const struct {
    std::string name;
    std::vector<std::string> entries;
    bool installs;
  } cases[] = {
      {"dot-dot", {"file:d05/d05_0101.1476:" + area, "file:" + escape + ":x"}, false},
      {"absolute, link, setuid",
       {"file:d05/d05_0101.1476:" + area, "file:" + (outside / "absolute").string() + ":x",
        "link:d05/d05_0102.1476:" + (outside / "secret").string(), "setuid:d05/d05_0103.1476:" + area,
        "link:d05/d05_0104.1476:/etc/passwd"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(appData.folder());
    std::vector<std::string> args{(work.path() / "hostile.zip").string()};
    args.insert(args.end(), c.entries.begin(), c.entries.end());
    test::runPython(KELVO_SOURCE_DIR "/tests/astrometry/hostile_zip.py", args);
    AstapInstallHarness install(serve(test::httpReply(200, test::readBytes(work.path() / "hostile.zip"))));
    install.start();
    ASSERT_TRUE(install.pumpUntil());
    EXPECT_EQ(install.done[0].first, c.installs) << install.done[0].second;
    EXPECT_EQ(namesIn(outside), std::vector<std::string>{"secret"});
    for (const std::string& name : namesIn(catalog())) {
      const fs::path file = catalog() / name;
      EXPECT_TRUE(isPlainFile(file)) << name;
      EXPECT_NE(test::readBytes(file), "not a star database") << name;
      struct stat info {};
      ASSERT_EQ(::stat(file.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID), 0u) << name;
    }
    if (c.installs) {
      EXPECT_EQ(namesIn(catalog()), (std::vector<std::string>{"d05_0101.1476", "d05_0103.1476"}));
    }
  }
}

// Databases an earlier install left torn, as a kill or a full disk during its copy
// left them: the marker empty with the download and its unpacked files beside it; the
// marker, or another area file, cut inside a record; a marker of a record size no
// reader takes. None reads as installed, and installing again puts the whole database
// in place and clears the download folder.
TEST_F(AstapInstallTest, ATornDatabaseIsNotInstalledAndInstallingAgainRepairsIt) {
  const auto sky = smallSky();
  const std::string archive = test::d05Archive(work.path(), sky);
  const auto database = databaseOf(sky);
  const fs::path other = catalog() / std::next(database.begin())->first;
  ASSERT_NE(other, marker());
  const auto cut = [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) - 2); };
  const struct {
    std::string name;
    std::function<void()> tear;
  } cases[] = {
      {"empty marker, download left",
       [&] {
         fs::resize_file(marker(), 0);
         fs::create_directories(downloads() / "extract" / "d05");
         for (const auto& [name, bytes] : database) {
           std::ofstream(downloads() / "extract" / "d05" / name, std::ios::binary) << bytes;
         }
         std::ofstream(downloads() / "d05_star_database.zip", std::ios::binary) << archive;
       }},
      {"marker cut", [&] { cut(marker()); }},
      {"other area file cut", [&] { cut(other); }},
      {"marker of record size 7",
       [&] {
         std::fstream file(marker(), std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(109);
         file.put('\x07');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetData([&] {
      test::writeStarDatabase(catalog(), "d05", sky);
      c.tear();
    });
    EXPECT_FALSE(astapInstalled());
    installWhole(archive, database);
  }
}

// An install killed at every change it makes to the disk (the archive's write, each
// area file's temporary and its rename, the marker's included, the removal of the
// download), from an empty folder and from the torn database an earlier version left:
// the database never reads as installed before it is whole; the next read of it
// clears what the killed install left, and the next install completes it byte for
// byte. A user's files named like temporaries stay throughout.
TEST_F(AstapInstallTest, AnInstallKilledAtEveryChangeIsCompletedByTheNext) {
  const auto sky = smallSky();
  const std::string archive = test::d05Archive(work.path(), sky);
  const auto database = databaseOf(sky);
  const struct {
    std::string name;
    std::function<void()> start;
  } starts[] = {
      {"nothing installed", {}},
      {"empty marker, download left",
       [&] {
         test::writeStarDatabase(catalog(), "d05", sky);
         fs::resize_file(marker(), 0);
         fs::create_directories(downloads() / "extract");
         std::ofstream(downloads() / "extract" / "readme.txt") << "D05 star database";
       }},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    int kills = 0, tornInstalled = 0, leftBehind = 0, notRepaired = 0, markerTemporaries = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      resetData(start.start);
      for (const fs::path& folder : {catalog(), downloads()}) {
        fs::create_directories(folder);
        test::plantLookalikes(folder);
      }
      test::ChildEnd end;
      {
        AstapInstallHarness killed(serve(test::httpReply(200, archive)));
        if (!killed.startUntilBackgroundPosts()) {
          ADD_FAILURE() << "answered " << ::testing::PrintToString(killed.done) << " without installing";
          break;
        }
        end = test::runKilledAtChange(n, [&] { killed.background.pump(); });
      }
      ASSERT_NE(end, test::ChildEnd::failed);
      for (const std::string& name : namesIn(catalog())) {
        if (temporaryWriter(name) > 0 && name.starts_with("d05_0101.1476.")) ++markerTemporaries;
      }
      // As the next start finds it.
      tornInstalled += astapInstalled() && filesIn(catalog()) != database;
      leftBehind += holdsTemporary(catalog()) || !filesIn(downloads()).empty();
      AstapInstallHarness next(serve(test::httpReply(200, archive)));
      next.start();
      ASSERT_TRUE(next.finish());
      notRepaired += next.done != Done{{true, ""}} || filesIn(catalog()) != database ||
                     !filesIn(downloads()).empty() || !astapInstalled();
      for (const fs::path& folder : {catalog(), downloads()}) EXPECT_TRUE(test::lostLookalikes(folder).empty());
      if (end == test::ChildEnd::finished) break;
      ++kills;
    }
    std::printf("[ rehearsal ] %s: %d kills; read as installed while torn %d, left files behind %d, "
                "not completed by the next install %d; killed in the marker's temporary %d\n",
                start.name.c_str(), kills, tornInstalled, leftBehind, notRepaired, markerTemporaries);
    EXPECT_EQ(tornInstalled, 0);
    EXPECT_EQ(leftBehind, 0);
    EXPECT_EQ(notRepaired, 0);
    EXPECT_GT(markerTemporaries, 0);  // the marker's write was among the changes
  }
}

// An install on a disk that fills at each size (a tmpfs of one page, two, ... up to
// what the install needs, over the data folder of a child process) installs the whole
// database or fails naming what it could not write, and never leaves a database that
// reads as installed while torn, nor anything in the download folder or beside the
// area files. The next install, on a disk with room, completes it.
TEST_F(AstapInstallTest, AnInstallOnADiskThatFillsIsCompletedByTheNext) {
  const auto sky = smallSky();
  const std::string archive = test::d05Archive(work.path(), sky);
  const auto database = databaseOf(sky);
  const fs::path left = work.path() / "left";
  int failed = 0, tornInstalled = 0, leftBehind = 0, notRepaired = 0;
  std::map<std::string, int> failures;  // by the last line of the failure
  for (uint64_t pages = 1;; ++pages) {
    SCOPED_TRACE(pages);
    resetData();
    test::SmallDiskRun run;
    {
      AstapInstallHarness full(serve(test::httpReply(200, archive)));
      ASSERT_TRUE(full.startUntilBackgroundPosts());
      run = test::runOnSmallDisk(appData.folder(), pages * 4096, left, [&] {
        full.background.pump();
        full.main.pump();
        if (full.done.size() != 1) return std::string("no answer");
        return full.done[0].first ? std::string("ok") : full.done[0].second;
      });
    }
    if (run.end == test::SmallDiskRun::unavailable) GTEST_SKIP() << "no tmpfs of our own here: " << run.text;
    ASSERT_EQ(run.end, test::SmallDiskRun::ran);
    resetData([&] { fs::copy(left, appData.folder(), fs::copy_options::recursive); });
    const bool ok = run.text == "ok";
    tornInstalled += astapInstalled() && filesIn(catalog()) != database;
    EXPECT_EQ(astapInstalled(), ok) << run.text;
    if (ok) {
      EXPECT_EQ(filesIn(catalog()), database);
      std::printf("[ rehearsal ] disk of 1 to %llu pages: %d failed (%s); read as installed while torn %d, "
                  "left files behind %d, not completed by the next install %d\n",
                  (unsigned long long)pages, failed, ::testing::PrintToString(failures).c_str(), tornInstalled,
                  leftBehind, notRepaired);
      break;
    }
    ++failed;
    ++failures[run.text.substr(run.text.find_last_of('\n') + 1)];
    EXPECT_FALSE(run.text.empty());
    leftBehind += holdsTemporary(catalog()) || !namesIn(downloads()).empty();
    AstapInstallHarness next(serve(test::httpReply(200, archive)));
    next.start();
    ASSERT_TRUE(next.finish());
    notRepaired += next.done != Done{{true, ""}} || filesIn(catalog()) != database || !namesIn(downloads()).empty();
  }
  EXPECT_EQ(tornInstalled, 0);
  EXPECT_EQ(leftBehind, 0);
  EXPECT_EQ(notRepaired, 0);
  EXPECT_EQ(failures.count("failed to copy d05_0101.1476: No space left on device"), 1u)
      << ::testing::PrintToString(failures);
}

}  // namespace
}  // namespace kelvo

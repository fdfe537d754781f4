// A night's lights, flats or darks replaced by another night's on disk, while the
// project stays open and after it closed, by a plain copy or keeping the names, sizes
// and times: nothing made from the files that are gone (registration, stack, masters)
// is used again, the log names the first file replaced, Register and Integrate then
// give the stack a fresh node gives of the files as they are, and that stack survives
// the next opening. Also lights re-binned in place, caches kept without stamps, files
// replaced while Register reads them, files that cannot be read, and a SER file
// written again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gpu/image.h"
#include "gpuTestHelpers.h"
#include "imageTestSupport.h"
#include "lightCopies.h"
#include "logCapture.h"
#include "nodes/stacker/inputStamps.h"
#include "nodes/stacker/stackerCacheDigest.h"
#include "stackerScene.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

using test::kFrames;
using test::kH;
using test::kW;

// `from`'s bytes in `to`'s place, as a plain copy writes them, or keeping `to`'s
// modification time, as cp -p, rsync -a or an archive give another night's file of the
// same name and size the time of the one it replaces.
void replaceFile(const fs::path& from, const fs::path& to, bool keepTime) {
  struct stat info {};
  ASSERT_EQ(::stat(to.c_str(), &info), 0) << to;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  if (!keepTime) return;
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0) << to;
}

const char* const kInputNames[] = {"light", "flat", "dark"};

class StackerInputsTest : public test::StackerJobsTest {
protected:
  // Registers when needed and integrates; the stack's pixels.
  std::vector<float> stackOf(NodeDSOStacker& stacker) {
    if (!stacker.registered()) registerAndWait(stacker);
    EXPECT_TRUE(stacker.registered());
    integrateAndWait(stacker);
    EXPECT_TRUE(stacker.stack());
    return stacker.stack() ? stackPixels(stacker) : std::vector<float>{};
  }

  // A flat brighter on the right than on the left: it changes the calibrated lights,
  // where one of even light only changes their level, which the flat's level divides out.
  std::string writeSlopedFlat(const fs::path& path, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<double> image(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) image[size_t(y) * kW + x] = 20000 * (0.7 + 0.3 * x / kW);
    }
    std::vector<int16_t> samples;
    addSamples(image, random, samples);
    test::writeFitsFile(path,
                        test::imageCards(16, kW, kH, 0,
                                         {test::fitsCard("BZERO", "32768"), test::fitsCard("ROWORDER", "'TOP-DOWN'"),
                                          test::fitsCard("EXPTIME", "120.0"), test::fitsCard("BAYERPAT", "'RGGB'")}),
                        test::bigEndian(samples));
    return path.string();
  }

  // Another night's files for `input`, in "other" under the names of the night's: the
  // lights turned and dithered otherwise over another sky, darks of another level,
  // flats of another shape. Each has the size of the one it stands for.
  std::vector<std::string> otherNight(int input) {
    const fs::path folder = dir.path() / "other";
    fs::create_directories(folder);
    const std::vector<std::string>& night = input == 0 ? lights : input == 1 ? flats : darks;
    std::vector<std::string> other;
    for (size_t k = 0; k < night.size(); ++k) {
      const fs::path path = folder / fs::path(night[k]).filename();
      if (input == 0) {
        const mat3 map = test::frameMap(int(k) + 3);
        const std::string written = writeMosaic("other/" + path.filename().string(), &map, 1300 + 15 * k, 0.9,
                                                500 + uint32_t(k), true);
        fs::resize_file(written, fs::file_size(night[k]));
      } else if (input == 1) {
        writeSlopedFlat(path, 700 + uint32_t(k));
      } else {
        writeMosaic("other/" + path.filename().string(), nullptr, 260, 1, 600 + uint32_t(k), false);
      }
      EXPECT_EQ(fs::file_size(path), fs::file_size(night[k])) << path;
      other.push_back(path.string());
    }
    return other;
  }

  // A new night's set in an empty folder, with an empty cache.
  void writeFreshSet() {
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    fs::remove_all(cache.path());
    lights.clear();
    flats.clear();
    darks.clear();
    writeSet();
  }

  std::vector<std::string>& files(int input) { return input == 0 ? lights : input == 1 ? flats : darks; }
};

// Each input replaced by another night's while open (then Integrate, then Register) or
// after the project closed (then it opens again), by a plain copy or keeping names,
// sizes and times. The registration made from the files that are gone is not used and
// the masters made from them are not kept, the log naming the first file replaced;
// Register and Integrate give a fresh node's stack of the files as they are; and that
// stack is restored at the next opening.
TEST_F(StackerInputsTest, ReplacedInputsAreNotStackedWithWhatWasMadeFromThem) {
  struct Case {
    int input;  // 0 lights, 1 flats, 2 darks
    bool keepTimes;
    bool whileOpen;
  };
  std::vector<Case> cases;
  for (int input = 0; input < 3; ++input) {
    for (const bool keepTimes : {false, true}) {
      for (const bool whileOpen : {true, false}) cases.push_back({input, keepTimes, whileOpen});
    }
  }
  std::map<int, std::vector<float>> freshStacks;  // per replaced input
  for (const Case& c : cases) {
    const std::string name = std::string(kInputNames[c.input]) + "s replaced " +
                             (c.keepTimes ? "keeping names, sizes and times" : "by a plain copy") +
                             (c.whileOpen ? " while open" : " after closing");
    SCOPED_TRACE(name);
    writeFreshSet();
    const std::vector<std::string> other = otherNight(c.input);

    NodeDSOStacker* stacker = &reopen(cache.path());
    const std::vector<float> first = stackOf(*stacker);
    ASSERT_FALSE(first.empty());
    for (size_t k = 0; k < other.size(); ++k) replaceFile(other[k], files(c.input)[k], c.keepTimes);

    const std::string replaced = std::string(kInputNames[c.input]) + " 1 '" + files(c.input).front() +
                                 "' holds another picture than the one ";
    const std::string count = " (" + std::to_string(other.size()) + " of " + std::to_string(other.size()) + " " +
                              kInputNames[c.input] + "s)";
    test::LogCapture log;
    if (c.whileOpen) {
      stacker->parametersDirty = false;
      stacker->startIntegrate();
      pumpUntil([&] { return stacker->phase() == NodeDSOStacker::idle && !stacker->integrateTicketHeld(); });
      EXPECT_EQ(log.count("[stacker] integrate: register first"), 1) << log.text();
      EXPECT_EQ(log.count("[stacker] registration dropped: " + replaced + "registered" + count), 1) << log.text();
      if (c.input != 0) {
        EXPECT_EQ(log.count("[stacker] masters dropped: " + replaced + "the masters were made from" + count), 1)
            << log.text();
        EXPECT_FALSE(stacker->calibrationReady());
      }
      EXPECT_FALSE(stacker->registered());
      EXPECT_FALSE(stacker->stack());
      EXPECT_EQ(stacker->viewportStatus(), "Register");
      // The next frame shows it: the old stack leaves the viewport.
      EXPECT_TRUE(stacker->parametersDirty);
    } else {
      stacker = &reopen(cache.path());
      EXPECT_EQ(log.count("[stacker] registration cache not restored: " + replaced + "registered" + count), 1)
          << log.text();
      EXPECT_EQ(log.count("[stacker] calibration cache not restored: " + replaced + "the masters were made from" +
                          count),
                c.input != 0 ? 1 : 0)
          << log.text();
      EXPECT_FALSE(stacker->registered());
      EXPECT_FALSE(stacker->stack());
      EXPECT_EQ(stacker->calibrationReady(), c.input == 0);
    }
    const std::vector<float> made = stackOf(*stacker);
    if (!freshStacks.count(c.input)) {
      const test::TempDir empty;
      freshStacks[c.input] = stackOf(reopen(empty.path()));
    }
    EXPECT_TRUE(made == freshStacks[c.input]);
    EXPECT_FALSE(made == first);

    // The stack made of the files as they are is the one the next opening restores.
    test::LogCapture reopened;
    NodeDSOStacker& next = reopen(cache.path());
    EXPECT_EQ(reopened.count("[stacker] registration restored"), 1) << reopened.text();
    EXPECT_EQ(reopened.count("[stacker] stack restored"), 1) << reopened.text();
    EXPECT_EQ(reopened.count("[stacker] calibration cache restored"), 1) << reopened.text();
    EXPECT_EQ(reopened.count("[stacker] cache removed"), 0) << reopened.text();
    EXPECT_TRUE(next.stack());
    if (next.stack()) {
      EXPECT_TRUE(stackPixels(next) == made);
    }
  }
}

// Lights re-binned in place while the project stays open: Register surveys them again
// and registers them at their new size; the stack has it.
TEST_F(StackerInputsTest, LightsRebinnedWhileOpenRegisterAtTheirNewSize) {
  for (int k = 0; k < kFrames; ++k) {
    const mat3 map = test::frameMap(k);
    lights.push_back(writeMosaic("light" + std::to_string(k) + ".fit", &map, 1200 + 20 * k, 0.9, 100 + k, true));
  }
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  registerAndWait(stacker);
  ASSERT_TRUE(stacker.registered());
  integrateAndWait(stacker);
  ASSERT_TRUE(stacker.stack());
  ASSERT_EQ(stacker.stack()->width(), kW);

  for (int k = 0; k < kFrames; ++k) {
    const mat3 map = test::frameMap(k);
    writeMosaic("light" + std::to_string(k) + ".fit", &map, 1200 + 20 * k, 0.9, 100 + k, true, kW / 2);
  }
  test::LogCapture log;
  registerAndWait(stacker);
  EXPECT_EQ(log.count("size mismatch"), 0) << log.text();
  EXPECT_EQ(log.count("[stacker] registration dropped: light 1 '" + lights.front() + "'"), 1) << log.text();
  ASSERT_TRUE(stacker.registered()) << log.text();
  EXPECT_EQ(stacker.usableCount(), kFrames);
  int width = 0, height = 0;
  ASSERT_TRUE(ports[0].sequence->dimensions(width, height));
  EXPECT_EQ(width, kW / 2);
  EXPECT_FALSE(stacker.stack());
  integrateAndWait(stacker);
  ASSERT_TRUE(stacker.stack()) << log.text();
  EXPECT_EQ(stacker.stack()->width(), kW / 2);
}

// Caches kept without stamps, by the previous release (none) or with the lights' prints
// alone (version 1), hold when none of their files changed since they were written, and
// take the files' stamps then; another night's lights, flats or darks copied in since
// under the same names, sizes and times are never restored, nor sealed as theirs.
TEST_F(StackerInputsTest, CachesWithoutStampsHoldOnlyForFilesUnchangedSince) {
  writeSet();
  const std::vector<float> made = stackOf(reopen(cache.path()));
  ASSERT_FALSE(made.empty());
  // The night's files, to put back before each case.
  std::vector<std::pair<std::string, std::string>> night;
  const fs::path saved = dir.path() / "saved";
  fs::create_directories(saved);
  for (const auto* list : {&lights, &flats, &darks}) {
    for (const std::string& file : *list) {
      const fs::path copy = saved / fs::path(file).filename();
      fs::copy_file(file, copy);
      night.emplace_back(copy.string(), file);
    }
  }
  std::vector<std::string> other[3];
  for (int input = 0; input < 3; ++input) other[input] = otherNight(input);

  // The cache as each record kept it.
  const auto withoutStamps = [](const fs::path& file, bool lightPrints) {
    json::value document;
    ASSERT_TRUE(json::value::bson_reader::parse_file(file.string(), document));
    json::value out(json::type::object);
    for (const auto& [key, value] : document.object()) {
      if (key == kDigestKey) continue;
      if (key != "fingerprints") {
        out(key) = value;
      } else if (lightPrints && value.has_key("lights")) {
        json::value block(json::type::object);
        block("files") = value("lights")("prints");
        block("version") = 1;
        out(key) = std::move(block);
      }
    }
    sealDocument(out);
    ASSERT_TRUE(out.to_bson_file(file.string()));
  };
  struct Case {
    const char* name;
    const char* record;  // "stamped", "none" (previous release) or "version 1"
    int replaced;        // the input replaced by another night's; -1: none
  };
  std::vector<Case> cases;
  for (const char* record : {"stamped", "none", "version 1"}) {
    for (int replaced = -1; replaced < 3; ++replaced) cases.push_back({record, record, replaced});
  }
  int folders = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.record) + (c.replaced < 0 ? ", nothing replaced" : std::string(", ") +
                                                                                        kInputNames[c.replaced] +
                                                                                        "s replaced"));
    for (const auto& [copy, file] : night) replaceFile(copy, file, true);
    // The records written after their files, as Register writes them.
    afterLastChange();
    const fs::path folder = dir.path() / ("cache" + std::to_string(folders++));
    fs::copy(cache.path(), folder);
    if (std::string(c.record) != "stamped") {
      for (const char* file : {"registration.bson", "calibration.bson"})
        withoutStamps(folder / file, std::string(c.record) == "version 1");
    }
    if (c.replaced >= 0) {
      for (size_t k = 0; k < other[c.replaced].size(); ++k) replaceFile(other[c.replaced][k], files(c.replaced)[k], true);
    }

    test::LogCapture log;
    NodeDSOStacker& stacker = reopen(folder);
    const bool kept = c.replaced < 0;
    EXPECT_EQ(stacker.registered(), kept) << log.text();
    EXPECT_EQ(static_cast<bool>(stacker.stack()), kept) << log.text();
    EXPECT_EQ(stacker.calibrationReady(), c.replaced <= 0) << log.text();
    if (kept) {
      ASSERT_TRUE(stacker.stack());
      EXPECT_TRUE(stackPixels(stacker) == made);
      // Proven, the records hold the files' stamps now.
      EXPECT_EQ(log.count("without fingerprints kept"), std::string(c.record) == "stamped" ? 0 : 2) << log.text();
      for (const char* file : {"registration.bson", "calibration.bson"}) {
        json::value document;
        ASSERT_TRUE(json::value::bson_reader::parse_file((folder / file).string(), document));
        EXPECT_TRUE(document("fingerprints").has_key("darks")) << file;
      }
      continue;
    }
    const std::string how = std::string(c.record) == "stamped"
                                ? "holds another picture than the one registered"
                                : "changed after the cache, which kept no fingerprints, was written";
    EXPECT_EQ(log.count(std::string("[stacker] registration cache not restored: ") + kInputNames[c.replaced] +
                        " 1 '" + files(c.replaced).front() + "' " + how),
              1)
        << log.text();
    EXPECT_FALSE(fs::exists(folder / "registration.bson"));
    EXPECT_EQ(fs::exists(folder / "calibration.bson"), c.replaced == 0);
  }
}

// A light, flat or dark replaced by another night's keeping its name, size and time
// while Register reads the files, after it was first read (a light staged ahead of its
// load, a dark or flat in the masters' first pass; from the job's own progress report):
// the registration and masters are of the file as it was, so the next Integrate names
// the file and asks for Register.
TEST_F(StackerInputsTest, FilesReplacedWhileRegisterReadsThemShowAtTheNextCheck) {
  struct Case {
    int input;
    int phase;  // replaced at the first progress of this phase
    size_t index;
  };
  const Case cases[] = {{lightsInput, NodeDSOStacker::detecting, 1},
                        {flatsInput, NodeDSOStacker::buildingFlat, 0},
                        {darksInput, NodeDSOStacker::buildingDark, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kInputNames[c.input]) + "s");
    writeFreshSet();
    const std::vector<std::string> other = otherNight(c.input);
    const std::string file = files(c.input)[c.index];

    NodeDSOStacker& stacker = reopen(cache.path());
    std::atomic<bool> replaced{false};
    mainQueue.setPostHook([&] {
      if (stacker.phase() == c.phase && stacker.phaseDone() == 1 && !replaced.exchange(true))
        replaceFile(other[c.index], file, true);
    });
    registerAndWait(stacker);
    mainQueue.setPostHook({});
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(stacker.registered());

    test::LogCapture log;
    integrateAndWait(stacker);
    const std::string named = std::string(kInputNames[c.input]) + " " + std::to_string(c.index + 1) + " '" + file +
                              "' holds another picture than the one ";
    EXPECT_EQ(log.count("[stacker] registration dropped: " + named + "registered"), 1) << log.text();
    EXPECT_EQ(log.count("[stacker] masters dropped: " + named + "the masters were made from"),
              c.input == lightsInput ? 0 : 1)
        << log.text();
    EXPECT_EQ(log.count("[stacker] integrate: register first"), 1) << log.text();
    EXPECT_FALSE(stacker.registered());
    EXPECT_FALSE(stacker.stack());
  }
}

// A light, flat or dark that cannot be read when Register or Integrate starts (a disk
// not mounted, a file being copied) stops the job with the file named and drops
// nothing: registration, stack and masters stay, in the node and in its folder; with
// the file back, Integrate gives the same stack without registering again.
TEST_F(StackerInputsTest, InputsThatCannotBeReadStopTheJobAndDropNothing) {
  writeSet();
  NodeDSOStacker* stacker = &reopen(cache.path());
  const std::vector<float> first = stackOf(*stacker);
  ASSERT_FALSE(first.empty());
  const auto folderFiles = [this] {
    std::map<std::string, uintmax_t> sizes;
    for (const auto& entry : fs::recursive_directory_iterator(cache.path())) {
      if (entry.is_regular_file()) sizes[entry.path().string()] = entry.file_size();
    }
    return sizes;
  };
  const std::map<std::string, uintmax_t> kept = folderFiles();
  ASSERT_TRUE(kept.count((cache.path() / "registration.bson").string()));
  ASSERT_TRUE(kept.count((cache.path() / "stack.fit").string()));

  for (int input = 0; input < kStackerInputs; ++input) {
    for (const char* job : {"register", "integrate"}) {
      SCOPED_TRACE(std::string(kInputNames[input]) + " gone at " + job);
      const std::string file = files(input)[1];
      fs::rename(file, file + ".away");
      test::LogCapture log;
      if (std::string(job) == "register") {
        registerAndWait(*stacker);
      } else {
        integrateAndWait(*stacker);
      }
      EXPECT_EQ(log.count(std::string("[stacker] ") + job + ": " + kInputNames[input] + " 2 '" + file +
                          "' cannot be read"),
                1)
          << log.text();
      EXPECT_EQ(log.count("dropped"), 0) << log.text();
      // The viewport says why the press did nothing.
      std::string shown = std::string(kInputNames[input]) + " 2 cannot be read";
      shown[0] = char(std::toupper(shown[0]));
      EXPECT_EQ(stacker->viewportStatus(), shown);
      EXPECT_TRUE(stacker->registered());
      EXPECT_TRUE(stacker->calibrationReady());
      EXPECT_TRUE(stacker->stack());
      // A frame drawn meanwhile compares nothing it cannot read.
      stacker->evaluate();
      EXPECT_TRUE(stacker->registered());
      EXPECT_TRUE(folderFiles() == kept);
      fs::rename(file + ".away", file);
    }
  }
  test::LogCapture log;
  integrateAndWait(*stacker);
  EXPECT_EQ(log.count("dropped"), 0) << log.text();
  ASSERT_TRUE(stacker->stack()) << log.text();
  EXPECT_TRUE(stackPixels(*stacker) == first);
  EXPECT_EQ(stacker->viewportStatus(), "");
}

// Lights of one SER file written again while the project is open (a capture appended
// to, another video under the name): its frames are read through the file as it was
// opened, so Register and Integrate ask for it to be opened again and drop nothing.
TEST_F(StackerInputsTest, ASerFileChangedWhileOpenIsOpenedAgainFirst) {
  const auto writeSer = [this](const fs::path& path, int frames) {
    test::SerHeader header;
    header.colorId = 8;  // RGGB
    header.width = kW;
    header.height = kH;
    header.depth = 16;
    header.frames = frames;
    std::vector<uint8_t> bytes;
    for (int k = 0; k < frames; ++k) {
      const mat3 map = test::frameMap(k % kFrames);
      std::vector<double> image = starLight(&map, kW);
      for (double& v : image) v += 1200 + 20 * k;
      std::mt19937 random(100 + uint32_t(k));
      std::vector<int16_t> samples;
      addSamples(image, random, samples);
      for (const int16_t s : samples) {
        const uint16_t v = uint16_t(int(s) + 32768);
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
      }
    }
    test::writeFileBytes(path, test::serFileBytes(header, bytes));
  };
  const fs::path video = dir.path() / "night.ser";
  writeSer(video, kFrames);
  lights = {video.string()};
  NodeDSOStacker& stacker = reopen(cache.path());
  const std::vector<float> first = stackOf(stacker);
  ASSERT_FALSE(first.empty());

  writeSer(video, kFrames + 2);
  for (const char* job : {"integrate", "register"}) {
    SCOPED_TRACE(job);
    test::LogCapture log;
    if (std::string(job) == "register") {
      registerAndWait(stacker);
    } else {
      integrateAndWait(stacker);
    }
    EXPECT_EQ(log.count(std::string("[stacker] ") + job + ": '" + video.string() +
                        "' changed since it was opened: open it again"),
              1)
        << log.text();
    EXPECT_EQ(log.count("dropped"), 0) << log.text();
    EXPECT_EQ(stacker.viewportStatus(), "night.ser changed since it was opened: open it again");
    EXPECT_TRUE(stacker.registered());
    EXPECT_TRUE(stacker.stack());
    EXPECT_TRUE(fs::exists(cache.path() / "registration.bson"));
  }
}

// The check itself, on small files: a record holds for the files it was made from;
// names the first file of another picture, or written again, or (for a record kept
// without stamps) changed since it was written; leaves an input of another number of
// files to its identity; proves nothing without a required input.
TEST_F(StackerInputsTest, TheCheckOfOneRecord) {
  const auto touch = [](const std::string& file, struct timespec modified) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
  };
  struct Case {
    const char* name;
    std::function<void(const std::vector<std::string>& lights, const std::vector<std::string>& darks)> change;
    bool stamped;
    size_t darksLinked;
    InputCheck::Verdict verdict;
    InputCheck::Change how = InputCheck::otherPicture;
    int input = 0, index = 0;
  };
  const auto nothing = [](const auto&, const auto&) {};
  const Case cases[] = {
      {"as made", nothing, true, 2, InputCheck::holds},
      {"a dark's picture mirrored, its time kept", [](const auto&, const auto& d) { test::mirrorRows(d[1], 32, 12); },
       true, 2, InputCheck::changed, InputCheck::otherPicture, darksInput, 1},
      {"a light given another time", [&](const auto& l, const auto&) { touch(l[2], {1234, 5}); }, true, 2,
       InputCheck::changed, InputCheck::writtenAgain, lightsInput, 2},
      {"one dark less", nothing, true, 1, InputCheck::holds},
      {"unstamped, nothing changed since", nothing, false, 2, InputCheck::holds},
      {"unstamped, a light touched since", [&](const auto& l, const auto&) { touch(l[1], {0, UTIME_NOW}); }, false, 2,
       InputCheck::changed, InputCheck::changedSince, lightsInput, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lightFiles = writeLights("light", 3), darkFiles = writeLights("dark", 2);
    const std::vector<std::string> darksLinked(darkFiles.begin(), darkFiles.begin() + std::ptrdiff_t(c.darksLinked));
    const auto linked = [&](const std::vector<std::string>& d) {
      return LinkedInputs({std::make_shared<Sequence>(lightFiles), nullptr, std::make_shared<Sequence>(d)});
    };
    // Recorded after the files were written.
    afterLastChange();
    const fs::path record = cache.path() / "record";
    std::ofstream(record) << '.';
    const MadeFrom made = c.stamped ? linked(darkFiles).madeFrom(kAllInputs) : MadeFrom::unstamped(fileModifiedNs(record));
    c.change(lightFiles, darkFiles);
    LinkedInputs now = linked(darksLinked);
    const InputCheck check = checkMadeFrom(made, now, kAllInputs, inputBit(lightsInput));
    EXPECT_EQ(check.verdict, c.verdict);
    if (c.verdict != InputCheck::changed) continue;
    EXPECT_EQ(check.change, c.how);
    EXPECT_EQ(check.input, c.input);
    EXPECT_EQ(check.index, c.index);
    EXPECT_EQ(check.differing, 1);
    EXPECT_EQ(check.path, c.input == lightsInput ? lightFiles[size_t(c.index)] : darkFiles[size_t(c.index)]);
  }
  LinkedInputs withoutLights({nullptr, nullptr, std::make_shared<Sequence>(writeLights("dark", 2))});
  EXPECT_EQ(checkMadeFrom(MadeFrom{}, withoutLights, kAllInputs, inputBit(lightsInput)).verdict, InputCheck::unproven);
  InputCheck again;
  again.verdict = InputCheck::changed;
  again.change = InputCheck::writtenAgain;
  again.input = darksInput;
  again.index = 1;
  again.differing = 1;
  again.files = 2;
  again.path = "/n/d.fit";
  EXPECT_EQ(changedInputText(again, true),
            "dark 2 '/n/d.fit' was written again since the masters were made (1 of 2 darks)");
}

}  // namespace
}  // namespace kelvo

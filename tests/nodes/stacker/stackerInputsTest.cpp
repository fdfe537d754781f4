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
#include "shownButton.h"
#include "nodes/stacker/inputStamps.h"
#include "nodes/stacker/lightFingerprint.h"
#include "nodes/stacker/stackerCacheDigest.h"
#include "stackerScene.h"
#include "ui/controls/operationButton.h"
#include "ui/view.h"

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

  ui::View card;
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
// stay as they were, never sealed with stamps they did not compare; another night's
// lights, flats or darks copied in since under the same names, sizes and times are
// never restored. The lights' prints of version 1 tell another night's lights even from
// a cache whose file time is later than their change (touched by a sync tool, written
// on a machine whose clock runs ahead).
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
    bool cacheTouched = false;  // the cache's files given a time after the replacement
  };
  std::vector<Case> cases;
  for (const char* record : {"stamped", "none", "version 1"}) {
    for (int replaced = -1; replaced < 3; ++replaced) cases.push_back({record, record, replaced});
  }
  cases.push_back({"version 1", "version 1", 0, true});
  int folders = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.record) +
                 (c.replaced < 0 ? ", nothing replaced" : std::string(", ") + kInputNames[c.replaced] + "s replaced") +
                 (c.cacheTouched ? ", the cache touched since" : ""));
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
    if (c.cacheTouched) {
      afterLastChange();
      for (const char* file : {"registration.bson", "calibration.bson"}) fs::last_write_time(folder / file, fs::file_time_type::clock::now());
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
      // Kept as they were: stamps the records did not compare are not theirs.
      for (const char* file : {"registration.bson", "calibration.bson"}) {
        json::value document;
        ASSERT_TRUE(json::value::bson_reader::parse_file((folder / file).string(), document));
        EXPECT_EQ(document("fingerprints").has_key("darks"), std::string(c.record) == "stamped") << file;
      }
      continue;
    }
    const bool prints = std::string(c.record) == "stamped" || (std::string(c.record) == "version 1" && c.replaced == 0);
    const std::string how = prints ? "holds another picture than the one registered"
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

// A light, flat or dark that cannot be read or loaded when Register or Integrate is
// pressed or the project opens: gone (a disk not mounted), cut short by a copy under
// way, emptied for a moment, or the first of two parts written. The job stops with the
// file named in the log and the viewport, and nothing is dropped, in the node or in its
// folder; opened meanwhile, the project restores its registration and stack. With the
// file back (as it was, or written anew with the same bytes), Integrate gives the same
// stack without registering again.
TEST_F(StackerInputsTest, InputsMetHalfWrittenStopTheJobAndDropNothing) {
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

  // Each way leaves the file half-written and gives a way to put it back.
  const auto bytesOf = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const auto writeBytes = [](const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  };
  struct Way {
    const char* name;
    std::function<void(const std::string& file, const std::string& bytes)> halfWrite, back;
  };
  const fs::path saved = dir.path() / "saved";
  fs::create_directories(saved);
  const auto putBack = [&](const std::string& file, const std::string&) {
    replaceFile(saved / fs::path(file).filename(), file, false);
    test::keepTimeOf(saved / fs::path(file).filename(), file);
  };
  const Way ways[] = {
      {"gone", [](const std::string& file, const std::string&) { fs::rename(file, file + ".away"); },
       [](const std::string& file, const std::string&) { fs::rename(file + ".away", file); }},
      {"cut short by a copy under way",
       [&](const std::string& file, const std::string& bytes) { writeBytes(file, bytes.substr(0, bytes.size() * 2 / 5)); },
       putBack},
      {"emptied for a moment", [&](const std::string& file, const std::string&) { writeBytes(file, {}); }, putBack},
      {"the first of two parts written, the second later",
       [&](const std::string& file, const std::string& bytes) { writeBytes(file, bytes.substr(0, bytes.size() / 2)); },
       [&](const std::string& file, const std::string& bytes) {
         std::ofstream(file, std::ios::binary | std::ios::app)
             .write(bytes.data() + bytes.size() / 2, std::streamsize(bytes.size() - bytes.size() / 2));
       }},
  };
  const char* const moments[] = {"register", "integrate", "opening"};
  for (const Way& way : ways) {
    for (int input = 0; input < kStackerInputs; ++input) {
      // Lights are met every way; flats and darks cut short and gone.
      if (input != lightsInput && std::string(way.name) != "gone" && std::string(way.name) != "cut short by a copy under way")
        continue;
      const std::string file = files(input)[1];
      const std::string bytes = bytesOf(file);
      fs::copy_file(file, saved / fs::path(file).filename(), fs::copy_options::overwrite_existing);
      test::keepTimeOf(file, saved / fs::path(file).filename());
      for (const char* moment : moments) {
        // A project opened without a file of its sequence is the sequence node's to tell.
        if (std::string(way.name) == "gone" && std::string(moment) == "opening") continue;
        SCOPED_TRACE(std::string(kInputNames[input]) + " " + way.name + " at " + moment);
        way.halfWrite(file, bytes);
        test::LogCapture log;
        if (std::string(moment) == "register") {
          registerAndWait(*stacker);
        } else if (std::string(moment) == "integrate") {
          integrateAndWait(*stacker);
        } else {
          stacker = &reopen(cache.path());
          stacker->buildView(card);
          stacker->evaluate();
        }
        const std::string named = std::string(kInputNames[input]) + " 2 '" + file + "' cannot be read";
        if (std::string(moment) == "opening") {
          // What the pictures could not tell yet is kept, and said.
          EXPECT_EQ(log.count("[stacker] registration restored"), 1) << log.text();
          EXPECT_EQ(log.count("[stacker] stack restored"), 1) << log.text();
          // Integrate looks at the files again; Register is not asked for.
          EXPECT_TRUE(test::shown(stacker->integrateButton()).actionButton->enabled);
          EXPECT_EQ(test::shown(stacker->registerButton()).idleLabel, "Register");
        } else {
          EXPECT_EQ(log.count(std::string("[stacker] ") + moment + ": " + named), 1) << log.text();
        }
        EXPECT_EQ(log.count("dropped"), 0) << log.text();
        EXPECT_EQ(log.count("not restored"), 0) << log.text();
        EXPECT_EQ(log.count("register done"), 0) << log.text();
        std::string shown = std::string(kInputNames[input]) + " 2 cannot be read";
        shown[0] = char(std::toupper(shown[0]));
        if (input == lightsInput || std::string(moment) != "opening") {
          EXPECT_EQ(stacker->viewportStatus(), shown);
        }
        EXPECT_TRUE(stacker->registered());
        EXPECT_TRUE(stacker->calibrationReady());
        EXPECT_TRUE(stacker->stack());
        // A frame drawn meanwhile compares nothing it cannot load.
        stacker->evaluate();
        EXPECT_TRUE(stacker->registered());
        EXPECT_TRUE(folderFiles() == kept);
        way.back(file, bytes);
      }
      ASSERT_EQ(bytesOf(file), bytes);
    }
    // Back as it was, or the same bytes written anew: the same stack, not registered again.
    test::LogCapture log;
    integrateAndWait(*stacker);
    EXPECT_EQ(log.count("dropped"), 0) << log.text();
    EXPECT_EQ(log.count("register done"), 0) << log.text();
    ASSERT_TRUE(stacker->stack()) << log.text();
    EXPECT_TRUE(stackPixels(*stacker) == first);
    EXPECT_EQ(stacker->viewportStatus(), "");
  }
}

// A night touched whole (copied again without its times, restored by a backup tool):
// the same bytes under new times. The project opens with its registration and stack,
// leaving the files' bytes to the next look, which Integrate starts off the window's
// thread: they hold the pictures registered, so the same stack comes without
// registering again, and the registration takes the files' new stamps.
TEST_F(StackerInputsTest, ANightTouchedWholeKeepsItsWork) {
  writeSet();
  const std::vector<float> first = stackOf(reopen(cache.path()));
  ASSERT_FALSE(first.empty());
  afterLastChange();
  for (const auto* list : {&lights, &flats, &darks}) {
    for (const std::string& file : *list) fs::last_write_time(file, fs::file_time_type::clock::now());
  }
  test::LogCapture log;
  NodeDSOStacker& stacker = reopen(cache.path());
  stacker.buildView(card);
  stacker.evaluate();
  EXPECT_EQ(log.count("[stacker] registration restored"), 1) << log.text();
  EXPECT_EQ(log.count("[stacker] stack restored"), 1) << log.text();
  EXPECT_TRUE(stacker.calibrationReady());
  EXPECT_EQ(test::shown(stacker.registerButton()).idleLabel, "Register");
  EXPECT_TRUE(test::shown(stacker.integrateButton()).actionButton->enabled);

  integrateAndWait(stacker);
  EXPECT_EQ(log.count("[stacker] registration kept: its files hold the pictures registered (" +
                      std::to_string(lights.size() + flats.size() + darks.size()) + " written again)"),
            1)
      << log.text();
  EXPECT_EQ(log.count("dropped"), 0) << log.text();
  EXPECT_EQ(log.count("not restored"), 0) << log.text();
  EXPECT_EQ(log.count("register done"), 0) << log.text();
  ASSERT_TRUE(stacker.stack());
  EXPECT_TRUE(stackPixels(stacker) == first);
  EXPECT_EQ(stacker.registeredInputsHash(), stacker.inputsHash());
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

// The check itself, on small files and one large enough to be fingerprinted by samples:
// a record holds for the files it was made from, and for the same bytes under a new
// time; names the first file that loads and holds another picture (or, for a record
// kept without stamps, changed since it was written or of another earlier fingerprint);
// finds a file cut short or emptied by a copy under way unreadable, never changed;
// leaves an input of another number of files to its identity; proves nothing without a
// required input.
TEST_F(StackerInputsTest, TheCheckOfOneRecord) {
  const auto touch = [](const std::string& file, struct timespec modified) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
  };
  const auto cut = [](const std::string& file, double kept) {
    fs::resize_file(file, uintmax_t(double(fs::file_size(file)) * kept));
  };
  // One byte of the large light's samples changed between the fingerprint's blocks.
  const auto retouch = [](const std::string& file) {
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    const std::streamoff at = std::streamoff(kFingerprintHead + kFingerprintBlock * 5 / 2);
    bytes.seekg(at);
    const char old = char(bytes.get());
    bytes.seekp(at);
    bytes.put(char(old ^ 0x5a));
  };
  using Files = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<void(const Files& lights, const Files& darks)> change;
    const char* record;  // "stamped", "unstamped" or "earlier prints"
    size_t darksLinked;
    InputCheck::Verdict verdict;
    int input = 0, index = 0;
    InputCheck::Change how = InputCheck::otherPicture;
    bool complete = true;
    int retimed = 0;
    bool window = false;  // checked on the window's thread, which reads no file whole
    int unsettled = 0;
  };
  const auto nothing = [](const Files&, const Files&) {};
  const Case cases[] = {
      {"as made", nothing, "stamped", 2, InputCheck::holds},
      {"a dark's picture mirrored, its time kept", [](const Files&, const Files& d) { test::mirrorRows(d[1], 32, 12); },
       "stamped", 2, InputCheck::changed, darksInput, 1},
      {"a dark's picture mirrored, on the window's thread, which a FITS header tells loads",
       [](const Files&, const Files& d) { test::mirrorRows(d[1], 32, 12); }, "stamped", 2, InputCheck::changed,
       darksInput, 1, InputCheck::otherPicture, true, 0, true},
      {"a light touched: the same bytes, another time", [&](const Files& l, const Files&) { touch(l[2], {1234, 5}); },
       "stamped", 2, InputCheck::holds, 0, 0, InputCheck::otherPicture, true, 1},
      {"the large light touched", [&](const Files& l, const Files&) { touch(l[3], {1234, 5}); }, "stamped", 2,
       InputCheck::holds, 0, 0, InputCheck::otherPicture, true, 1},
      {"the large light touched, on the window's thread", [&](const Files& l, const Files&) { touch(l[3], {1234, 5}); },
       "stamped", 2, InputCheck::holds, 0, 0, InputCheck::otherPicture, true, 0, true, 1},
      {"the large light retouched between its samples, another time",
       [&](const Files& l, const Files&) {
         retouch(l[3]);
         touch(l[3], {1234, 5});
       },
       "stamped", 2, InputCheck::changed, lightsInput, 3},
      {"a light cut short by a copy under way", [&](const Files& l, const Files&) { cut(l[1], 0.4); }, "stamped", 2,
       InputCheck::unreadable, lightsInput, 1},
      {"a light emptied for a moment", [&](const Files& l, const Files&) { cut(l[0], 0); }, "stamped", 2,
       InputCheck::unreadable, lightsInput, 0},
      {"the first part of a light written, a dark cut short",
       [&](const Files& l, const Files& d) {
         cut(l[3], 0.5);
         cut(d[0], 0.9);
       },
       "stamped", 2, InputCheck::unreadable, lightsInput, 3},
      {"a light cut short, another replaced",
       [&](const Files& l, const Files&) {
         cut(l[0], 0.4);
         test::mirrorRows(l[2], 32, 12);
       },
       "stamped", 2, InputCheck::changed, lightsInput, 2},
      {"one dark less", nothing, "stamped", 1, InputCheck::holds, 0, 0, InputCheck::otherPicture, false},
      {"unstamped, nothing changed since", nothing, "unstamped", 2, InputCheck::holds, 0, 0, InputCheck::otherPicture,
       false},
      {"unstamped, a light touched since", [&](const Files& l, const Files&) { touch(l[1], {0, UTIME_NOW}); },
       "unstamped", 2, InputCheck::changed, lightsInput, 1, InputCheck::changedSince, false},
      {"unstamped, a light cut short since", [&](const Files& l, const Files&) { cut(l[1], 0.4); }, "unstamped", 2,
       InputCheck::unreadable, lightsInput, 1},
      {"earlier prints, a light touched since", [&](const Files& l, const Files&) { touch(l[1], {0, UTIME_NOW}); },
       "earlier prints", 2, InputCheck::holds, 0, 0, InputCheck::otherPicture, false},
      {"earlier prints, a light mirrored, its time kept",
       [](const Files& l, const Files&) { test::mirrorRows(l[2], 32, 12); }, "earlier prints", 2,
       InputCheck::changed, lightsInput, 2, InputCheck::otherPicture, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files lightFiles = writeLights("light", 3);
    const Files darkFiles = writeLights("dark", 2);
    {
      // A light of more than kWholeFingerprintBytes.
      std::vector<int16_t> samples(size_t(1000) * 700);
      std::mt19937 random(3);
      for (int16_t& v : samples) v = int16_t(random() & 0x3fff);
      const fs::path large = dir.path() / "light3.fit";
      test::writeFitsFile(large, test::imageCards(16, 1000, 700, 0, {}), test::bigEndian(samples));
      lightFiles.push_back(large.string());
    }
    const Files darksLinked(darkFiles.begin(), darkFiles.begin() + std::ptrdiff_t(c.darksLinked));
    const auto linked = [&](const Files& d) {
      return LinkedInputs({std::make_shared<Sequence>(lightFiles), nullptr, std::make_shared<Sequence>(d)});
    };
    // Recorded after the files were written.
    afterLastChange();
    const fs::path record = cache.path() / "record";
    std::ofstream(record) << '.';
    MadeFrom made = linked(darkFiles).madeFrom(kAllInputs);
    if (std::string(c.record) != "stamped") {
      made = MadeFrom::unstamped(fileModifiedNs(record));
      if (std::string(c.record) == "earlier prints") made.earlierLightPrints = linked(darkFiles).earlierLightPrints();
    }
    c.change(lightFiles, darkFiles);
    LinkedInputs now = linked(darksLinked);
    if (c.window) now.leaveContents();
    const InputCheck check = checkMadeFrom(made, now, kAllInputs, inputBit(lightsInput));
    EXPECT_EQ(check.verdict, c.verdict);
    if (c.verdict == InputCheck::holds) {
      EXPECT_EQ(check.complete, c.complete);
      EXPECT_EQ(check.retimed, c.retimed);
      EXPECT_EQ(check.unsettled, c.unsettled);
      continue;
    }
    EXPECT_EQ(check.input, c.input);
    EXPECT_EQ(check.index, c.index);
    EXPECT_EQ(check.path, c.input == lightsInput ? lightFiles[size_t(c.index)] : darkFiles[size_t(c.index)]);
    if (c.verdict == InputCheck::changed) {
      EXPECT_EQ(check.change, c.how);
    }
  }
  LinkedInputs withoutLights({nullptr, nullptr, std::make_shared<Sequence>(writeLights("dark", 2))});
  EXPECT_EQ(checkMadeFrom(MadeFrom{}, withoutLights, kAllInputs, inputBit(lightsInput)).verdict, InputCheck::unproven);
  InputCheck since;
  since.verdict = InputCheck::changed;
  since.change = InputCheck::changedSince;
  since.input = darksInput;
  since.index = 1;
  since.differing = 1;
  since.files = 2;
  since.path = "/n/d.fit";
  EXPECT_EQ(changedInputText(since, true),
            "dark 2 '/n/d.fit' changed after the cache, which kept no fingerprints, was written (1 of 2 darks)");
}

}  // namespace
}  // namespace kelvo

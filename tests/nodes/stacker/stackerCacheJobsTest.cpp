// The stacker's cache files across a reopen, on the job tests' synthetic lights with
// darks and flats: a reopened project integrates the same stack as the session that
// registered, and a damaged cache is ignored with its reason, so the stack made
// afterwards is the fresh one. Damage to values is tested in documents sealed again
// after it (only the value checks can find it there) and as it comes (the digests
// find it).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fileIO/fitsReader.h"
#include "fileIO/fitsWriter.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"
#include "nodes/stacker/stackerCacheDigest.h"
#include "nodes/stacker/stackerResultVersions.h"
#include "resultVersionEdit.h"
#include "shownButton.h"
#include "stackerScene.h"
#include "ui/controls/operationButton.h"
#include "ui/view.h"
#include "xvfbServer.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

using test::kH;
using test::kW;

using Edit = std::function<void(const fs::path& folder, json::value& registration, json::value& calibration)>;

struct DamageCase {
  const char* name;
  Edit damage;
  const char* file;  // "registration", "stack" or "calibration"
  std::string reason;
};

// The document without one member.
json::value without(const json::value& object, const char* key) {
  json::value out(json::type::object);
  for (const auto& [name, value] : object.object()) {
    if (name != key) out(name) = value;
  }
  return out;
}

// Sealed again after a change, as a writer that made the change would seal it.
json::value resealed(const json::value& document) {
  json::value out = without(document, kDigestKey);
  sealDocument(out);
  return out;
}

std::vector<float> floats(const fs::path& file) {
  FrameFile read;
  readFits(file.string(), read);
  return read.pixels;
}

Edit field(size_t record, const char* key, json::value value) {
  return [=](const fs::path&, json::value& r, json::value&) { r("records")[record](key) = value; };
}

Edit transform(size_t record, size_t at, double value) {
  return [=](const fs::path&, json::value& r, json::value&) { r("records")[record]("rawTransform")[at] = value; };
}

Edit threshold(const char* key, double value) {
  return [=](const fs::path&, json::value& r, json::value&) { r("quality")(key) = value; };
}

Edit calibrationKey(const char* key, json::value value) {
  return [=](const fs::path&, json::value&, json::value& c) { c(key) = value; };
}

Edit calibrationWithout(const char* key) {
  return [=](const fs::path&, json::value&, json::value& c) { c = without(c, key); };
}

Edit level(double value) {
  return [=](const fs::path&, json::value&, json::value& c) { c("flatMean")[1] = value; };
}

// Every sample of a cached image set to one value.
Edit filled(const char* name, float value) {
  return [=](const fs::path& folder, json::value&, json::value&) {
    std::vector<float> pixels = floats(folder / name);
    for (float& v : pixels) v = value;
    writeFits((folder / name).string(), kW, kH, pixels, FrameAstrometry{}, nullptr, nullptr);
  };
}

// Another valid image in place of a cached one: the same size, other values.
Edit scaled(const char* name, float factor) {
  return [=](const fs::path& folder, json::value&, json::value&) {
    std::vector<float> pixels = floats(folder / name);
    for (float& v : pixels) v *= factor;
    writeFits((folder / name).string(), kW, kH, pixels, FrameAstrometry{}, nullptr, nullptr);
  };
}

// The lowest byte of a sample near the end, as a disk or a copy may change it.
Edit flipped(const char* name) {
  return [=](const fs::path& folder, json::value&, json::value&) {
    std::fstream file(folder / name, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(-2881, std::ios::end);
    const char byte = static_cast<char>(file.get() ^ 0x01);
    file.seekp(-2881, std::ios::end);
    file.put(byte);
  };
}

class StackerCacheJobsTest : public test::StackerJobsTest {
protected:
  std::vector<float> weights(NodeDSOStacker& stacker) {
    const std::lock_guard lock(stacker.mutex());
    std::vector<float> list;
    for (int i = 0; i < stacker.frameRegister().size(); ++i) list.push_back(stacker.frameRegister().record(i)->state.weight);
    return list;
  }

  // Registers and integrates into the cache folder; the stack's pixels. Keeps the two
  // documents written, the reference and a matched frame other than the reference.
  void makeFresh() {
    writeSet();
    NodeDSOStacker& stacker = reopen(cache.path());
    registerAndWait(stacker);
    EXPECT_TRUE(stacker.registered());
    integrateAndWait(stacker);
    ASSERT_TRUE(stacker.stack());
    fresh = stackPixels(stacker);
    ASSERT_TRUE(json::value::bson_reader::parse_file(cacheFile("registration.bson"), registration));
    ASSERT_TRUE(json::value::bson_reader::parse_file(cacheFile("calibration.bson"), calibration));
    reference = registration("referenceIndex").as_int();
    frame = reference == 2 ? 3 : 2;
  }

  // A new folder with the files of `source`.
  fs::path copyOf(const fs::path& source) {
    const fs::path folder = dir.path() / ("case" + std::to_string(folders++));
    fs::copy(source, folder, fs::copy_options::recursive);
    return folder;
  }

  // Each case on a copy of the fresh cache folder: its damage, the documents sealed
  // again when `reseal`, then a reopened node logs "[stacker] FILE cache ignored:
  // REASON" once and its stack, whether restored or made again, equals the fresh one.
  void expectIgnored(const std::vector<DamageCase>& cases, bool reseal) {
    for (const DamageCase& c : cases) {
      SCOPED_TRACE(c.name);
      const fs::path folder = copyOf(cache.path());
      json::value r = registration, k = calibration;
      c.damage(folder, r, k);
      ASSERT_TRUE((reseal ? resealed(r) : r).to_bson_file((folder / "registration.bson").string()));
      ASSERT_TRUE((reseal ? resealed(k) : k).to_bson_file((folder / "calibration.bson").string()));

      test::LogCapture log;
      NodeDSOStacker& stacker = reopen(folder);
      EXPECT_EQ(log.count(std::string("[stacker] ") + c.file + " cache ignored: " + c.reason), 1) << log.text();
      if (stacker.stack()) {
        EXPECT_TRUE(stackPixels(stacker) == fresh);
      }
      if (!stacker.registered()) registerAndWait(stacker);
      integrateAndWait(stacker);
      ASSERT_TRUE(stacker.stack()) << log.text();
      EXPECT_TRUE(stackPixels(stacker) == fresh);
    }
  }

  std::vector<float> fresh;
  json::value registration;
  json::value calibration;
  int reference = -1;
  size_t frame = 0;
  int folders = 0;
};

TEST_F(StackerCacheJobsTest, IntegrateAfterReopenEqualsIntegrateAfterRegister) {
  makeFresh();
  // The masters keep the lights' color planes: a mosaic is color.
  EXPECT_EQ(calibration("planes").as_int(), 3);
  const std::vector<float> freshWeights = weights(*node);
  NodeDSOStacker& stacker = reopen(cache.path());
  ASSERT_TRUE(stacker.registered());
  EXPECT_EQ(weights(stacker), freshWeights);
  integrateAndWait(stacker);
  ASSERT_TRUE(stacker.stack());
  EXPECT_TRUE(stackPixels(stacker) == fresh);
}

TEST_F(StackerCacheJobsTest, DamagedCachesAreIgnored) {
  makeFresh();
  const std::string matched = "frame " + std::to_string(frame) + " transform ";
  const std::vector<float> stack = fresh;
  expectIgnored(
      {
          {"NaN shift", transform(frame, 6, std::nan("")), "registration", "registration transform is not finite"},
          {"infinite scale", transform(frame, 0, INFINITY), "registration", "registration transform is not finite"},
          {"beyond float", transform(frame, 4, 1e300), "registration", "registration transform is not finite"},
          {"singular", transform(frame, 0, 0), "registration", matched + "is degenerate"},
          {"mirrored", transform(frame, 0, -1), "registration", matched + "is degenerate"},
          {"shrunk", transform(frame, 4, 0.01), "registration", matched + "is degenerate"},
          {"projective", transform(frame, 2, 0.001), "registration", matched + "is not affine"},
          {"off the canvas", transform(frame, 6, 5000), "registration", matched + "moves it off the canvas"},
          {"records beyond the lights",
           [](const fs::path&, json::value& r, json::value&) {
             for (int32_t i = test::kFrames; i < 12; ++i) {
               json::value copy = r("records")[0];
               copy("index") = i;
               r("records").append(std::move(copy));
             }
             r("frameCount") = 12;
           },
           "registration", "12 records for 12 frames in 8 files"},
          {"frame count beyond the records",
           [](const fs::path&, json::value& r, json::value&) { r("frameCount") = 20000; }, "registration",
           "8 records for 20000 frames in 8 files"},
          {"another reference",
           [this](const fs::path&, json::value& r, json::value&) { r("referenceIndex") = reference == 1 ? 2 : 1; },
           "registration", "frame 0 was matched against another reference"},
          {"16-bit stack",
           [](const fs::path& folder, json::value&, json::value&) {
             test::writeFitsFile(folder / "stack.fit", test::imageCards(16, kW, kH, 3),
                                 test::bigEndian(std::vector<int16_t>(size_t(kW) * kH * 3, 100)));
           },
           "stack", "cached stack sample format does not match"},
          {"grey stack of mosaics",
           [](const fs::path& folder, json::value&, json::value&) {
             writeFits((folder / "stack.fit").string(), kW, kH, 1, std::vector<float>(size_t(kW) * kH, 0.1f).data(),
                       FrameAstrometry{}, nullptr, nullptr);
           },
           "stack", "cached stack plane count does not match"},
          {"stack of another size",
           [](const fs::path& folder, json::value&, json::value&) {
             writeFits((folder / "stack.fit").string(), kW - 2, kH, std::vector<float>(size_t(kW - 2) * kH * 4, 0.1f),
                       FrameAstrometry{}, nullptr, nullptr);
           },
           "stack", "cached stack size does not match"},
          {"NaN in the stack",
           [stack](const fs::path& folder, json::value&, json::value&) {
             std::vector<float> pixels = stack;
             pixels[(size_t(kH / 2) * kW + kW / 2) * 4 + 1] = std::nanf("");
             writeFits((folder / "stack.fit").string(), kW, kH, pixels, FrameAstrometry{}, nullptr, nullptr);
           },
           "stack", "cached stack is not finite"},
          {"NaN flat level", level(std::nan("")), "calibration", "calibration flat levels are invalid"},
          {"zero flat level", level(0), "calibration", "calibration flat levels are invalid"},
          {"16-bit dark",
           [](const fs::path& folder, json::value&, json::value&) {
             test::writeFitsFile(folder / "dark.fit", test::imageCards(16, kW, kH, 3),
                                 test::bigEndian(std::vector<int16_t>(size_t(kW) * kH * 3, 3)));
           },
           "calibration", "cached calibration master sample format does not match"},
          {"infinite flat",
           [](const fs::path& folder, json::value&, json::value&) {
             std::vector<float> pixels = floats(folder / "flat.fit");
             pixels[4 * 10] = INFINITY;
             writeFits((folder / "flat.fit").string(), kW, kH, pixels, FrameAstrometry{}, nullptr, nullptr);
           },
           "calibration", "cached calibration master is not finite"},
          {"masters of another size",
           [](const fs::path& folder, json::value&, json::value& c) {
             c("width") = kW - 2;
             for (const char* name : {"dark.fit", "flat.fit"}) {
               writeFits((folder / name).string(), kW - 2, kH, std::vector<float>(size_t(kW - 2) * kH * 4, 0.5f),
                         FrameAstrometry{}, nullptr, nullptr);
             }
           },
           "calibration", "cached calibration size does not match the lights"},
      },
      true);
}

// The cache may hold a registration and a stack of thresholds the project does not: a
// strip change and its stack discarded on quitting, a change saved without a new stack,
// or thresholds no strip sets. A reopened node grades the cached registration with the
// project's thresholds without registering again, restores only a stack of those, and
// its Integrate makes the stack that a session of those thresholds made.
TEST_F(StackerCacheJobsTest, TheProjectsThresholdsStandOverTheCache) {
  makeFresh();
  const DSOQualityThresholds automatic = node->qualityThresholds();
  // A FWHM limit that leaves out the matched frame of the widest stars.
  std::vector<float> widths;
  {
    const std::lock_guard lock(node->mutex());
    for (int i = 0; i < node->frameRegister().size(); ++i) {
      const FrameRecord& r = *node->frameRegister().record(i);
      if (r.state.regOk && i != reference) widths.push_back(r.state.weightedFwhm);
    }
  }
  std::sort(widths.begin(), widths.end());
  ASSERT_GE(widths.size(), 2u);
  ASSERT_LT(widths[widths.size() - 2], widths.back());
  DSOQualityThresholds narrow = automatic;
  narrow.maxWeightedFwhm = (widths[widths.size() - 2] + widths.back()) / 2;
  const int usable = node->usableCount();
  const fs::path before = copyOf(cache.path());

  node->setQualityThreshold(2, narrow.maxWeightedFwhm);
  node->saveQualityThresholds();
  ASSERT_EQ(node->qualityThresholds(), narrow);
  ASSERT_EQ(node->usableCount(), usable - 1);
  integrateAndWait(*node);
  const std::vector<float> narrowStack = stackPixels(*node);
  ASSERT_FALSE(narrowStack == fresh);
  const fs::path after = copyOf(cache.path());

  struct Case {
    const char* name;
    std::optional<DSOQualityThresholds> project;  // none: saved before registering
    const fs::path& folder;
    Edit edit;  // of the registration, sealed again
    bool stackRestored;
    const std::vector<float>& stack;
  };
  const Case cases[] = {
      {"the change and its stack discarded", automatic, after, {}, false, fresh},
      {"the change saved without a new stack", narrow, before, {}, false, narrowStack},
      {"the change and its stack saved", narrow, after, {}, true, narrowStack},
      {"saved before registering, the change discarded", std::nullopt, after, {}, false, fresh},
      {"saved before registering, nothing changed", std::nullopt, before, {}, true, fresh},
      {"a billion stars asked", std::nullopt, before, threshold("minStars", 1e9), true, fresh},
      {"roundness of 2 asked", automatic, before, threshold("minRoundness", 2), true, fresh},
      {"negative background asked", automatic, before, threshold("maxBackground", -1), true, fresh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = copyOf(c.folder);
    if (c.edit) {
      json::value r, k;
      ASSERT_TRUE(json::value::bson_reader::parse_file((folder / "registration.bson").string(), r));
      c.edit(folder, r, k);
      ASSERT_TRUE(resealed(r).to_bson_file((folder / "registration.bson").string()));
    }
    test::LogCapture log;
    NodeDSOStacker& stacker = makeNode();
    if (c.project) {
      json::value settings = stacker.writeSettings();
      settings("quality") = thresholdsJson(*c.project);
      stacker.readSettings(settings);
    }
    link(0, lights);
    link(1, flats);
    link(2, darks);
    stacker.setCacheDirectory(folder.string());
    ASSERT_TRUE(stacker.registered()) << log.text();
    EXPECT_TRUE(stacker.calibrationReady());
    EXPECT_EQ(stacker.qualityThresholds(), c.project.value_or(automatic));
    EXPECT_EQ(static_cast<bool>(stacker.stack()), c.stackRestored) << log.text();
    EXPECT_EQ(stacker.viewportStatus(), c.stackRestored ? "" : "Integrate");
    if (c.stackRestored) {
      EXPECT_TRUE(stackPixels(stacker) == c.stack);
      continue;
    }
    integrateAndWait(stacker);
    ASSERT_TRUE(stacker.stack()) << log.text();
    EXPECT_TRUE(stackPixels(stacker) == c.stack);
    EXPECT_EQ(log.count("[stacker] register "), 0) << log.text();
  }
}

// Registering builds the masters of the linked darks and flats: a reopened node whose
// masters were taken out of the cache shows Register as not done, not a registration
// without masters, and registering brings them back.
TEST_F(StackerCacheJobsTest, MastersTakenOutOfTheCacheAskForRegister) {
  makeFresh();
  ui::View card;
  for (const char* name : {"dark.fit", "flat.fit", "calibration.bson"}) {
    SCOPED_TRACE(name);
    const fs::path folder = copyOf(cache.path());
    fs::remove(folder / name);
    NodeDSOStacker& stacker = reopen(folder);
    stacker.buildView(card);
    ASSERT_TRUE(stacker.registered());
    EXPECT_FALSE(stacker.calibrationReady());
    EXPECT_EQ(test::shown(stacker.registerButton()).idleLabel, "Register*");
    registerAndWait(stacker);
    EXPECT_TRUE(stacker.calibrationReady());
    EXPECT_EQ(test::shown(stacker.registerButton()).idleLabel, "Register");
    EXPECT_TRUE(fs::exists(folder / name));
  }
}

// The cache folder moves (a Save As) while a job runs, after the registration wrote the
// masters into the old folder: once the job ends the new folder holds every file, and
// a node reopened on it restores them all.
TEST_F(StackerCacheJobsTest, AFolderMovedDuringAJobGetsEveryFile) {
  writeSet();
  const struct {
    const char* name;
    bool integrate;
  } cases[] = {{"registering", false}, {"integrating", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path first = dir.path() / (std::string(c.name) + "-first");
    const fs::path moved = dir.path() / (std::string(c.name) + "-moved");
    NodeDSOStacker& stacker = reopen(first);
    if (c.integrate) {
      registerAndWait(stacker);
      stacker.startIntegrate();
    } else {
      stacker.start();
    }
    // The look at the files ends on "main"; the job then on "main" too, which nobody
    // pumps meanwhile.
    pumpThroughLook(stacker);
    ASSERT_TRUE(test::pollUntil(
        [&] {
          const int phase = stacker.phase();
          return c.integrate ? phase >= NodeDSOStacker::integrateStats : phase >= NodeDSOStacker::detecting;
        },
        std::chrono::seconds(120)));
    ASSERT_TRUE(fs::exists(first / "calibration.bson"));
    stacker.setCacheDirectory(moved.string());
    pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle && !stacker.integrateTicketHeld(); });
    ASSERT_TRUE(stacker.registered());
    for (const char* name : {"registration.bson", "calibration.bson", "dark.fit", "flat.fit"})
      EXPECT_TRUE(fs::exists(moved / name)) << name;
    EXPECT_EQ(fs::exists(moved / "stack.fit"), c.integrate);

    NodeDSOStacker& reopened = reopen(moved);
    EXPECT_TRUE(reopened.registered());
    EXPECT_TRUE(reopened.calibrationReady());
    EXPECT_EQ(static_cast<bool>(reopened.stack()), c.integrate);
  }
}

// Values no registration, calibration or integration writes, and masters that do not
// fit the lights or the linked darks and flats.
TEST_F(StackerCacheJobsTest, ImplausibleCacheValuesAreIgnored) {
  makeFresh();
  const std::string other = "frame " + std::to_string(frame) + " ";
  const std::string ref = "reference frame " + std::to_string(reference) + " ";
  const size_t referenceRecord = static_cast<size_t>(reference);
  const double flatLevel = calibration("flatMean")[1].as_double();
  expectIgnored(
      {
          {"no roundness", field(frame, "roundness", 0.0), "registration", other + "roundness is implausible"},
          {"negative roundness", field(frame, "roundness", -0.3), "registration", other + "roundness is implausible"},
          {"roundness above 1", field(frame, "roundnessP50", 1.5), "registration",
           other + "roundnessP50 is implausible"},
          {"negative stars", field(frame, "stars", -5), "registration", other + "stars is implausible"},
          {"negative noise", field(frame, "bgRms", -0.01), "registration", other + "bgRms is implausible"},
          {"no background levels", field(frame, "bgMean", json::value{0.0, 0.0, 0.0}), "registration",
           other + "background does not match its colour levels"},
          {"negative background levels", field(frame, "bgMean", json::value{-0.1, -0.1, -0.1}), "registration",
           other + "background does not match its colour levels"},
          {"no photometric scale", field(frame, "rawPhotoScale", 0.0), "registration",
           other + "rawPhotoScale is implausible"},
          {"negative photometric scale", field(frame, "rawPhotoScale", -1.0), "registration",
           other + "rawPhotoScale is implausible"},
          {"CFA phase 2", field(frame, "cfaPhaseX", 2), "registration", other + "CFA phase is implausible"},
          {"two color planes", [](const fs::path&, json::value&, json::value& c) { c("planes") = 2; }, "calibration",
           "calibration cache is invalid"},
          {"measured but failed", field(frame, "loadFailed", true), "registration",
           other + "was measured but failed to load"},
          {"reference not measured", field(referenceRecord, "detect", false), "registration", ref + "was not measured"},
          {"reference moved", transform(referenceRecord, 6, 1.5), "registration", ref + "is not matched onto itself"},
          {"no dark key while darks are linked", calibrationWithout("dark"), "calibration",
           "calibration cache has no master dark of the darks"},
          {"dark false", calibrationKey("dark", false), "calibration",
           "calibration cache has no master dark of the darks"},
          {"dark misspelt",
           [](const fs::path&, json::value&, json::value& c) {
             c = without(c, "dark");
             c("drak") = true;
           },
           "calibration", "calibration cache has no master dark of the darks"},
          {"flat false", calibrationKey("flat", false), "calibration",
           "calibration cache has no master flat of the flats"},
          {"flat level of 1e30", level(1e30), "calibration", "calibration flat levels do not match the master flat"},
          {"flat level off by a factor", level(flatLevel * 1.25), "calibration",
           "calibration flat levels do not match the master flat"},
          {"mono calibration of mosaics", calibrationKey("cfa", false), "calibration",
           "cached calibration layout does not match the lights"},
          {"stack of -1e30", filled("stack.fit", -1e30f), "stack", "cached stack holds values no frame gives"},
          {"dark of -1e30", filled("dark.fit", -1e30f), "calibration",
           "cached calibration master holds values no frame gives"},
      },
      true);
}

// Damage the value checks cannot see (plausible values, swapped records, flipped flags,
// another valid image) and any other change of a file's bytes: each file's digest
// finds it. A cache written before the digests is ignored once.
TEST_F(StackerCacheJobsTest, ChangedCacheFilesAreIgnoredByTheirDigests) {
  makeFresh();
  const std::string registrationChanged = "registration.bson does not match its digest";
  const std::string calibrationChanged = "calibration.bson does not match its digest";
  expectIgnored(
      {
          {"no noise", field(frame, "bgRms", 0.0), "registration", registrationChanged},
          {"no stars", field(frame, "stars", 0), "registration", registrationChanged},
          {"no background levels", field(frame, "bgMean", json::value{0.0, 0.0, 0.0}), "registration",
           registrationChanged},
          {"another photometric scale", field(frame, "rawPhotoScale", 0.5), "registration", registrationChanged},
          {"shifted by a pixel",
           [this](const fs::path&, json::value& r, json::value&) {
             json::value& shift = r("records")[frame]("rawTransform")[6];
             shift = shift.as_double() + 1;
           },
           "registration", registrationChanged},
          {"swapped records",
           [this](const fs::path&, json::value& r, json::value&) {
             json::value a = r("records")[frame], b = r("records")[frame + 1];
             std::swap(a("index"), b("index"));
             r("records")[frame] = std::move(b);
             r("records")[frame + 1] = std::move(a);
           },
           "registration", registrationChanged},
          {"match flag off", field(frame, "rawOk", false), "registration", registrationChanged},
          {"detection flag off", field(frame, "detect", false), "registration", registrationChanged},
          {"a million stars asked", threshold("minStars", 1e6), "registration", registrationChanged},
          {"written before digests",
           [](const fs::path&, json::value& r, json::value&) { r = without(r, kDigestKey); }, "registration",
           "registration.bson has no digest"},
          {"dark false", calibrationKey("dark", false), "calibration", calibrationChanged},
          {"no flat key", calibrationWithout("flat"), "calibration", calibrationChanged},
          {"flat level off by a factor", [](const fs::path&, json::value&, json::value& c) { c("flatMean")[0] = 0.5; },
           "calibration", calibrationChanged},
          {"calibration written before digests", calibrationWithout(kDigestKey), "calibration",
           "calibration.bson has no digest"},
          {"another dark", scaled("dark.fit", 0.5f), "calibration", "dark.fit does not match its digest"},
          {"another flat", scaled("flat.fit", 1.1f), "calibration", "flat.fit does not match its digest"},
          {"a changed byte in the flat", flipped("flat.fit"), "calibration", "flat.fit does not match its digest"},
          {"another stack", scaled("stack.fit", 0.5f), "stack", "stack.fit does not match its digest"},
          {"a changed byte in the stack", flipped("stack.fit"), "stack", "stack.fit does not match its digest"},
          {"stack written before digests",
           [](const fs::path&, json::value& r, json::value&) {
             r("integrated") = without(r("integrated"), "stackDigest");
             r = resealed(r);
           },
           "stack", "stack.fit has no digest"},
      },
      false);
}

// Results a program of another version left in the cache are made again: the file is
// not restored, the log says why, the step that makes it shows its star, the file goes
// with what rests on it, and the step gives the fresh stack. Files of this program's
// version are restored. Files written before versions were kept hold an older
// program's registration, stack and masters.
TEST_F(StackerCacheJobsTest, CachesOfAnotherVersionAreMadeAgain) {
  makeFresh();
  const int registrations = kRegistrationResults.current, stacks = kStackResults.current,
            masters = kMastersResults.current;
  const json::value none;
  const std::vector<std::string> registrationFiles = {"registration.bson", "stack.fit"};
  const std::vector<std::string> masterFiles = {"calibration.bson", "dark.fit", "flat.fit"};
  struct Case {
    const char* name;
    const char* document;  // "registration", "stack" (its block there) or "calibration"
    json::value version;   // null: none
    bool planes;           // the calibration keeps its "planes"
    const char* why;       // "[stacker] <document> cache not restored: <why>"; null: restored
    const char* registerLabel;
    const char* integrateLabel;
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {"registration of this version", "registration", registrations, true, nullptr, "Register", "Integrate", {}},
      {"registration of an older version", "registration", registrations - 1, true, "made by an older version",
       "Register*", "Integrate", registrationFiles},
      {"registration of a newer version", "registration", registrations + 1, true, "made by a newer version",
       "Register*", "Integrate", registrationFiles},
      {"registration without a version", "registration", none, true, "made by an older version", "Register*",
       "Integrate", registrationFiles},
      {"stack of this version", "stack", stacks, true, nullptr, "Register", "Integrate", {}},
      {"stack of an older version", "stack", stacks - 1, true, "made by an older version", "Register", "Integrate*",
       {"stack.fit"}},
      {"stack without a version", "stack", none, true, "made by an older version", "Register", "Integrate*",
       {"stack.fit"}},
      {"masters of this version", "calibration", masters, true, nullptr, "Register", "Integrate", {}},
      {"masters of an older version", "calibration", masters - 1, true, "made by an older version", "Register*",
       "Integrate", masterFiles},
      {"masters of a version that is not a number", "calibration", "1", true, "made by an unknown version",
       "Register*", "Integrate", masterFiles},
      {"masters with their planes, without a version", "calibration", none, true, "made by an older version",
       "Register*", "Integrate", masterFiles},
      {"masters without planes or a version", "calibration", none, false, "made by an older version", "Register*",
       "Integrate", masterFiles},
  };
  ui::View card;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = copyOf(cache.path());
    json::value r = registration, k = calibration;
    const std::string document = c.document;
    json::value& edited = document == "calibration" ? k : document == "stack" ? r("integrated") : r;
    edited = test::withResultVersion(edited, c.version);
    if (!c.planes) k = without(k, "planes");
    ASSERT_TRUE(resealed(r).to_bson_file((folder / "registration.bson").string()));
    ASSERT_TRUE(resealed(k).to_bson_file((folder / "calibration.bson").string()));

    test::LogCapture log;
    NodeDSOStacker& stacker = reopen(folder);
    stacker.buildView(card);
    const std::string notRestored = "[stacker] " + document + " cache not restored: ";
    EXPECT_EQ(log.count(notRestored), c.why ? 1 : 0) << log.text();
    if (c.why) {
      EXPECT_EQ(log.count(notRestored + c.why), 1) << log.text();
    }
    EXPECT_EQ(test::shown(stacker.registerButton()).idleLabel, c.registerLabel);
    EXPECT_EQ(test::shown(stacker.integrateButton()).idleLabel, c.integrateLabel);
    for (const std::string& name : c.removed) EXPECT_FALSE(fs::exists(folder / name)) << name;

    if (test::shown(stacker.registerButton()).idleLabel == "Register*") registerAndWait(stacker);
    if (test::shown(stacker.integrateButton()).idleLabel == "Integrate*") integrateAndWait(stacker);
    EXPECT_EQ(test::shown(stacker.registerButton()).idleLabel, "Register");
    EXPECT_EQ(test::shown(stacker.integrateButton()).idleLabel, "Integrate");
    EXPECT_TRUE(stacker.calibrationReady());
    ASSERT_TRUE(stacker.stack()) << log.text();
    EXPECT_TRUE(stackPixels(stacker) == fresh);
    // What the steps wrote is of this version, and restored.
    EXPECT_TRUE(reopen(folder).stack());
  }
}

}  // namespace
}  // namespace kelvo

// The stacker's cache files: the registration file's layout and round trip, damaged
// files, files removed by hand, the calibration masters, caches written before the
// folders were left out of the frames' identity, and lights known by what they hold.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/contentHash.h"
#include "common/error.h"
#include "fileIO/fitsWriter.h"
#include "lightCopies.h"
#include "logCapture.h"
#include "nodes/stacker/lightFingerprint.h"
#include "stackerFixture.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

class StackerCacheTest : public test::StackerFixture {
protected:
  json::value readBack() const {
    json::value root;
    EXPECT_TRUE(json::value::bson_reader::parse_file(cacheFile("registration.bson"), root));
    return root;
  }

  // A "fingerprints" member of `lights` stamps, of made-up values.
  static json::value stampsBlock(int lights) {
    MadeFrom made;
    for (int i = 1; i <= lights; ++i) made.files[lightsInput].push_back({i, uint64_t(i)});
    return madeFromJson(made, kAllInputs);
  }

  // The member a registration of the lights as they are now holds.
  static json::value stampsOf(const std::vector<std::string>& lights) {
    LinkedInputs linked({std::make_shared<Sequence>(lights), nullptr, nullptr});
    return madeFromJson(linked.madeFrom(kAllInputs), kAllInputs);
  }

  static std::vector<std::string> keys(const json::value& object) {
    std::vector<std::string> names;
    for (const auto& member : object.object()) names.push_back(member.first);
    return names;
  }

  // Master pixels of the calibration's size in "dark.fit" or "flat.fit".
  void writeMaster(const char* name, int width, int height, float level) {
    fs::create_directories(cache.path());
    writeFits(cacheFile(name), width, height, std::vector<float>(size_t(width) * height * 4, level), FrameAstrometry{},
              nullptr, nullptr);
  }

  // Masters of 16 x 12 made after the frames were written, without fingerprints.
  void writeCalibration(uint64_t flatHash) {
    afterLastChange();
    json::value root(json::type::object);
    writeResultVersion(root, kMastersResults);
    root("width") = 16;
    root("height") = 12;
    root("cfa") = false;
    root("phaseX") = 0;
    root("phaseY") = 0;
    root("flatMean") = json::value{0.5, 0.5, 0.5};
    root("dark") = true;
    root("flat") = true;
    root("flatHash") = hashText(flatHash);
    root("darkHash") = hashText(0);
    writeMaster("dark.fit", 16, 12, 0.01f);
    writeMaster("flat.fit", 16, 12, 0.5f);
    root("darkDigest") = fileDigest(cacheFile("dark.fit"));
    root("flatDigest") = fileDigest(cacheFile("flat.fit"));
    sealDocument(root);
    ASSERT_TRUE(root.to_bson_file(cacheFile("calibration.bson")));
  }
};

TEST_F(StackerCacheTest, RegistrationFileLayoutAndRoundTrip) {
  const std::vector<std::string> lights = writeLights("light", 3);
  json::value doc = registrationDoc(lights, 0xab, false);
  // The settings the stack was made with, as the project gives them to the node.
  json::value settings(json::type::object);
  settings("quality") = thresholdsJson({1, 0.25f, 4.5f, 0.125f});
  settings("debayer") = 2;
  settings("dropSize") = 0.625;
  doc("quality") = settings("quality");
  json::value block = settings("quality");
  block("frameCount") = 3;
  block("reference") = 0;
  block("debayer") = 2;
  block("dropSize") = 0.625;
  json::value olderBlock = block;
  writeResultVersion(olderBlock, kStackResults);
  // Lights in camera units: the stack keeps their scale, though its values lie in [0, 1].
  block("scale") = static_cast<int>(ValueScale::Camera);
  writeResultVersion(block, kStackResults);
  doc("integrated") = std::move(block);
  // The reference's file astrometry, with SIP terms, must come back whole.
  FrameAstrometry astrometry;
  astrometry.hint.raHours = 5.5;
  astrometry.hint.hasRaDec = true;
  astrometry.wcs.ok = true;
  astrometry.wcs.crval1 = 83.8;
  astrometry.wcs.cd11 = -2e-4;
  astrometry.wcs.hasSip = true;
  astrometry.wcs.sipOrders = {2, 2, 0, 0};
  astrometry.wcs.sipA = {0, 0, 1e-6, 0, 2e-6, 0, 3e-6, 0, 0};
  astrometry.exposureSec = 120;
  astrometry.hasExposure = true;
  doc("records")[0]("fileAstrometry") = fileAstrometryJson(astrometry);
  writeMaster("stack.fit", 16, 12, 0.5f);
  writeRegistration(doc);

  NodeDSOStacker& stacker = makeNode();
  stacker.readSettings(settings);
  stacker.setCacheDirectory(cache.path().string());
  ASSERT_TRUE(stacker.registered());
  EXPECT_TRUE(stacker.stack());
  EXPECT_EQ(stacker.registeredInputsHash(), 0xabu);
  EXPECT_TRUE(stacker.integrated().present);
  EXPECT_EQ(stacker.integrated().debayer, 2);
  EXPECT_FLOAT_EQ(stacker.integrated().dropSize, 0.625f);
  EXPECT_FLOAT_EQ(stacker.integrated().thresholds.maxWeightedFwhm, 4.5f);
  stacker.evaluate();
  EXPECT_EQ(stacker.output(0).frame.scale, ValueScale::Camera);

  stacker.storeRegistration(true);
  const json::value written = readBack();
  EXPECT_EQ(keys(written), (std::vector<std::string>{"version", "referenceIndex", "frameCount", "quality", "integrated",
                                                     "files", "fingerprints", "records", "inputsHash", "digest"}));
  EXPECT_EQ(keys(written("integrated")),
            (std::vector<std::string>{"minStars", "minRoundness", "maxWeightedFwhm", "maxBackground", "frameCount",
                                      "reference", "debayer", "dropSize", "stackDigest", "scale", "version"}));
  EXPECT_EQ(written("integrated")("stackDigest").as_string(), fileDigest(cacheFile("stack.fit")));
  EXPECT_EQ(keys(written("records")[0]), keys(doc("records")[0]));
  EXPECT_EQ(keys(written("records")[0]("fileAstrometry")("wcs")),
            (std::vector<std::string>{"ok", "width", "height", "linear", "hasSip", "sipOrders", "sipA", "sipB",
                                      "sipAp", "sipBp"}));
  EXPECT_EQ(written("inputsHash").as_string(), "00000000000000ab");
  EXPECT_EQ(written("records")[0]("fileAstrometry"), doc("records")[0]("fileAstrometry"));
  EXPECT_EQ(written("files"), doc("files"));

  // A node rebuilt on the folder writes the same document again.
  NodeDSOStacker& rebuilt = makeNode();
  rebuilt.readSettings(settings);
  rebuilt.setCacheDirectory(cache.path().string());
  EXPECT_EQ(rebuilt.writeRegistration(), written);

  // A record written before the stack kept its scale: the stack takes the one its
  // file's values show.
  doc("integrated") = std::move(olderBlock);
  writeRegistration(doc);
  NodeDSOStacker& older = makeNode();
  older.readSettings(settings);
  older.setCacheDirectory(cache.path().string());
  ASSERT_TRUE(older.stack());
  EXPECT_EQ(older.integrated().scale, ValueScale::Unit);
}

TEST_F(StackerCacheTest, DamagedRegistrationFiles) {
  const std::vector<std::string> lights = writeLights("light", 3);
  struct Case {
    const char* name;
    void (*damage)(json::value& doc);
    const char* warning;
    bool registered;
  };
  const Case cases[] = {
      {"hint of 9",
       [](json::value& d) {
         json::value hint(json::type::array);
         for (int i = 0; i < 9; ++i) hint.append(json::value(0.0));
         d("records")[1]("fileAstrometry")("hint") = std::move(hint);
       },
       "field hint is invalid", false},
      {"sip orders of 3",
       [](json::value& d) { d("records")[0]("fileAstrometry")("wcs")("sipOrders") = json::value{1, 2, 3}; },
       "WCS is invalid", false},
      {"a number in files", [](json::value& d) { d("files")[1] = json::value(5); },
       "registration file path must be a string", false},
      {"huge index", [](json::value& d) { d("records")[2]("index") = json::value(int32_t{2000000000}); },
       "frame index is invalid", false},
      {"negative index", [](json::value& d) { d("records")[0]("index") = json::value(-1); }, "frame index is invalid",
       false},
      {"short transform", [](json::value& d) { d("records")[0]("transform") = json::value{1.0, 0.0}; },
       "registration transform is invalid", false},
      {"no records", [](json::value& d) { d("records") = json::value(3); }, "registration cache is invalid", false},
      {"a fingerprint short of a light", [](json::value& d) { d("fingerprints") = stampsBlock(2); },
       "registration fingerprints are invalid", false},
      {"a fingerprint that is no hash",
       [](json::value& d) {
         d("fingerprints") = stampsBlock(3);
         d("fingerprints")("lights")("prints")[2] = json::value("light2.fit");
       },
       "registration fingerprints are invalid", false},
      {"a time that is no number",
       [](json::value& d) {
         d("fingerprints") = stampsBlock(3);
         d("fingerprints")("lights")("times")[1] = json::value("noon");
       },
       "registration fingerprints are invalid", false},
      // Measures no frame gives: read, they made a weighted FWHM of infinity that passed
      // the FWHM limit.
      {"fwhm near the float limit", [](json::value& d) { d("records")[1]("fwhm") = json::value(3e38); },
       "frame 1 fwhm is implausible", false},
      {"infinite background noise",
       [](json::value& d) { d("records")[0]("bgRms") = json::value(std::numeric_limits<double>::infinity()); },
       "frame 0 bgRms is implausible", false},
      {"NaN background level",
       [](json::value& d) { d("records")[2]("bgMean")[1] = json::value(std::numeric_limits<double>::quiet_NaN()); },
       "frame 2 bgMean is implausible", false},
      {"huge photometric scale", [](json::value& d) { d("records")[0]("rawPhotoScale") = json::value(1e30); },
       "frame 0 rawPhotoScale is implausible", false},
      {"negative frame count",
       [](json::value& d) {
         d("records") = json::value(json::type::array);
         d("files") = json::value(json::type::array);
         d("frameCount") = -3;
       },
       "0 records for -3 frames in 0 files", false},
      {"debayer 5",
       [](json::value& d) {
         json::value block = thresholdsJson({});
         block("debayer") = 5;
         d("integrated") = std::move(block);
       },
       "invalid debayer", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeDSOStacker& stacker = makeNode();
    link(0, lights);
    json::value doc = registrationDoc(lights, stacker.inputsHash(), false);
    c.damage(doc);
    writeRegistration(doc);
    test::LogCapture log;
    stacker.setCacheDirectory(cache.path().string());
    EXPECT_EQ(log.count(std::string("[stacker] registration cache ignored: ") + c.warning), 1) << log.text();
    EXPECT_EQ(stacker.registered(), c.registered);
    // Records kept without an inputs hash still ask for a new registration.
    EXPECT_EQ(stacker.registeredInputsHash(), 0u);
    EXPECT_EQ(stacker.viewportStatus(), c.registered ? "Integrate" : "Register");
    EXPECT_FALSE(stacker.integrated().present);
    stacker.setCacheDirectory({});
  }
}

// A cache file that is a link (to a light frame, say) is never read, and a save
// replaces the link, leaving the light as it was; an oversized record is refused by
// its size.
TEST_F(StackerCacheTest, LinkedAndOversizedCacheFilesAreRefused) {
  const std::vector<std::string> lights = writeLights("light", 3);
  const auto content = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string light = content(lights[1]);
  const auto linkToLight = [&](const char* name) { fs::create_symlink(lights[1], cacheFile(name)); };
  const auto elsewhere = [&](const char* name, const std::function<void()>& write) {
    write();
    const fs::path moved = dir.path() / name;
    fs::rename(cacheFile(name), moved);
    fs::create_symlink(moved, cacheFile(name));
  };
  struct Case {
    const char* name;
    std::function<void(NodeDSOStacker&)> prepare;
    std::string warning;
  };
  const Case cases[] = {
      {"registration linked to a valid one",
       [&](NodeDSOStacker& s) {
         elsewhere("registration.bson", [&] { writeRegistration(registrationDoc(lights, s.inputsHash(), false)); });
       },
       "registration cache ignored: symbolic link refused: " + cacheFile("registration.bson")},
      {"stack linked to a light",
       [&](NodeDSOStacker& s) {
         json::value doc = registrationDoc(lights, s.inputsHash(), false);
         doc("integrated") = integratedBlock(doc);
         writeRegistration(doc);
         linkToLight("stack.fit");
       },
       "stack cache ignored: symbolic link refused: " + cacheFile("stack.fit")},
      {"calibration linked to a valid one",
       [&](NodeDSOStacker&) { elsewhere("calibration.bson", [&] { writeCalibration(0); }); },
       "calibration cache ignored: symbolic link refused: " + cacheFile("calibration.bson")},
      {"dark master linked to a light",
       [&](NodeDSOStacker&) {
         writeCalibration(0);
         fs::remove(cacheFile("dark.fit"));
         linkToLight("dark.fit");
       },
       "calibration cache ignored: symbolic link refused: " + cacheFile("dark.fit")},
      {"registration of 4 GiB",
       [&](NodeDSOStacker&) {
         fs::create_directories(cache.path());
         std::ofstream(cacheFile("registration.bson")).flush();
         fs::resize_file(cacheFile("registration.bson"), uint64_t(4) << 30);  // sparse
       },
       "registration cache ignored: file too large: " + cacheFile("registration.bson") + " (more than 256 MiB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache.path());
    NodeDSOStacker& stacker = makeNode();
    link(0, lights);
    c.prepare(stacker);
    test::LogCapture log;
    stacker.setCacheDirectory(cache.path().string());
    EXPECT_EQ(log.count("[stacker] " + c.warning), 1) << log.text();
    EXPECT_FALSE(stacker.stack());
    EXPECT_FALSE(stacker.calibrationReady());
    stacker.setCacheDirectory({});
  }

  // Saving the registration over a link to a light replaces the link only.
  fs::remove_all(cache.path());
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  writeRegistration(registrationDoc(lights, stacker.inputsHash(), false));
  stacker.setCacheDirectory(cache.path().string());
  ASSERT_TRUE(stacker.registered());
  fs::remove(cacheFile("registration.bson"));
  linkToLight("registration.bson");
  stacker.storeRegistration(true);
  EXPECT_FALSE(fs::is_symlink(cacheFile("registration.bson")));
  EXPECT_EQ(content(lights[1]), light);
  EXPECT_EQ(readBack()("files"), registrationDoc(lights, 0, false)("files"));
}

TEST_F(StackerCacheTest, FallbackHashAndFilesRemovedByHand) {
  const std::vector<std::string> lights = writeLights("light", 3);
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  // Without "inputsHash" the files and count stand for the lights.
  json::value doc = registrationDoc(lights, 0, false);
  json::value withoutHash(json::type::object);
  for (const auto& [key, value] : doc.object()) {
    if (key != "inputsHash") withoutHash(key) = value;
  }
  json::value block = thresholdsJson({});
  block("frameCount") = 3;
  block("reference") = 0;
  writeResultVersion(block, kStackResults);
  withoutHash("integrated") = std::move(block);
  writeRegistration(withoutHash);
  writeFits(cacheFile("stack.fit"), 16, 12, std::vector<float>(16 * 12 * 4, 0.5f), FrameAstrometry{}, nullptr,
            nullptr);
  fs::remove(cacheFile("stack.fit"));
  stacker.setCacheDirectory(cache.path().string());
  EXPECT_EQ(stacker.registeredInputsHash(), stacker.inputsHash());
  EXPECT_FALSE(stacker.integrated().present);
  EXPECT_FALSE(stacker.stack());
  EXPECT_EQ(stacker.viewportStatus(), "Integrate");
}

TEST_F(StackerCacheTest, CalibrationMasters) {
  const std::vector<std::string> flats = writeLights("flat", 2);
  const uint64_t flatHash = Sequence(flats).identity();
  writeCalibration(flatHash);
  {
    NodeDSOStacker& stacker = makeNode();
    stacker.setCacheDirectory(cache.path().string());
    ASSERT_TRUE(stacker.calibrationReady());
    stacker.evaluate();
    EXPECT_EQ(stacker.output(1).frame.hash, 3u);
    EXPECT_EQ(stacker.output(2).frame.hash, 4u);
    EXPECT_TRUE(stacker.output(2).frame.image);

    // The same flats keep the masters; other flats remove the three files.
    link(1, flats);
    stacker.adoptInputs();
    EXPECT_TRUE(stacker.calibrationReady());
    link(1, writeLights("otherFlat", 2));
    test::LogCapture log;
    stacker.adoptInputs();
    EXPECT_FALSE(stacker.calibrationReady());
    for (const char* name : {"dark.fit", "flat.fit", "calibration.bson"}) {
      EXPECT_FALSE(fs::exists(cacheFile(name))) << name;
      EXPECT_EQ(log.count("[stacker] cache removed " + cacheFile(name)), 1) << name;
    }
  }

  // A master of another size, or one deleted by hand, leaves the masters to be built.
  writeCalibration(flatHash);
  writeMaster("dark.fit", 8, 12, 0.01f);
  {
    test::LogCapture log;
    NodeDSOStacker& stacker = makeNode();
    stacker.setCacheDirectory(cache.path().string());
    EXPECT_FALSE(stacker.calibrationReady());
    EXPECT_EQ(log.count("[stacker] calibration cache ignored: cached calibration master size does not match"), 1);
  }
  writeCalibration(flatHash);
  fs::remove(cacheFile("dark.fit"));
  {
    test::LogCapture log;
    NodeDSOStacker& stacker = makeNode();
    stacker.setCacheDirectory(cache.path().string());
    EXPECT_FALSE(stacker.calibrationReady());
    EXPECT_EQ(log.count("[stacker] calibration cache ignored"), 1);
    stacker.evaluate();
    EXPECT_EQ(stacker.output(2).frame.hash, 0u);
  }
}

// A digest taken in pieces of any sizes is that of the whole.
TEST_F(StackerCacheTest, DigestOfPiecesIsTheDigestOfTheWhole) {
  std::vector<uint8_t> bytes(200);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  const uint64_t whole = bytesDigest(bytes.data(), bytes.size());
  for (const size_t piece : {1, 7, 8, 31, 32, 33, 64, 100}) {
    BytesDigest digest;
    for (size_t at = 0; at < bytes.size(); at += piece) digest.add(bytes.data() + at, std::min(piece, bytes.size() - at));
    EXPECT_EQ(digest.value(), whole) << piece;
  }
}

// Any change of one byte of a sealed document is refused, by the BSON reader or by the
// digest, and so is the document cut short or lengthened; the document as written opens.
TEST_F(StackerCacheTest, EveryChangedByteOfASealedDocumentIsRefused) {
  json::value doc = registrationDoc({"a.fit", "b.fit"}, 0x12, false);
  sealDocument(doc);
  std::vector<uint8_t> bytes = doc.to_bytes();
  EXPECT_EQ(openSealedDocument(bytes.data(), bytes.size(), "registration.bson"), doc);
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (const uint8_t bit : {uint8_t{0x01}, uint8_t{0x80}}) {
      bytes[at] ^= bit;
      EXPECT_THROW(openSealedDocument(bytes.data(), bytes.size(), "registration.bson"), error_t) << at;
      bytes[at] ^= bit;
    }
  }
  EXPECT_THROW(openSealedDocument(bytes.data(), bytes.size() - 1, "registration.bson"), error_t);
  bytes.push_back(0);
  EXPECT_THROW(openSealedDocument(bytes.data(), bytes.size(), "registration.bson"), error_t);
}

// Caches written before the folders were left out of the frames' identity hold the
// identity of the paths as the registration spelled them: the same files restore from
// them whatever the spelling, and the registration is written again as it is now; a
// light rewritten since, or lights of other names, are not the registered ones.
TEST_F(StackerCacheTest, CachesWrittenBeforeKeepTheSameFrames) {
  // That identity: each path as written with its file's size and modification time,
  // then the count.
  const auto earlierIdentity = [](const std::vector<std::string>& names, const std::vector<std::string>& files) {
    uint64_t h = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      h = hashMixBytes(hashMixWord(h, static_cast<uint32_t>(names[i].size())), names[i]);
      struct stat info {};
      EXPECT_EQ(::stat(files[i].c_str(), &info), 0) << files[i];
      h = hashMixHash(h, static_cast<uint64_t>(info.st_size));
      h = hashMixHash(h, static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000ull +
                             static_cast<uint64_t>(info.st_mtim.tv_nsec));
    }
    return hashMixWord(h, static_cast<uint32_t>(names.size()));
  };
  struct Case {
    const char* name;
    std::function<std::string(const fs::path& light)> spelled;  // as the registration named it
    bool rewritten;  // light 1 was written again after the registration
    bool kept;
  };
  const Case cases[] = {
      {"named from the folder kelvo started in", [](const fs::path& light) { return light.filename().string(); },
       false, true},
      {"named as they are opened", [](const fs::path& light) { return light.string(); }, false, true},
      {"named through a folder of another spelling",
       [](const fs::path& light) { return (light.parent_path() / "." / light.filename()).string(); }, false, true},
      {"a light rewritten since", [](const fs::path& light) { return light.filename().string(); }, true, false},
      {"lights of other names", [](const fs::path& light) { return "other_" + light.filename().string(); }, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache.path());
    const std::vector<std::string> lights = writeLights("light", 3), flats = writeLights("flat", 2);
    std::vector<std::string> names;
    for (const std::string& light : lights) names.push_back(c.spelled(light));
    const uint64_t earlierFlats = earlierIdentity(flats, flats);
    const uint64_t earlier = hashMixHash(earlierIdentity(names, lights), earlierFlats);
    json::value doc = registrationDoc(names, earlier, false);
    writeRegistration(doc);
    writeCalibration(earlierFlats);
    if (c.rewritten) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
      ASSERT_EQ(utimensat(AT_FDCWD, lights[1].c_str(), times, 0), 0);
    }

    NodeDSOStacker& stacker = makeNode();
    link(0, lights);
    link(1, flats);
    test::LogCapture log;
    stacker.setCacheDirectory(cache.path().string());
    stacker.evaluate();
    EXPECT_EQ(stacker.registered(), c.kept) << log.text();
    EXPECT_EQ(fs::exists(cacheFile("registration.bson")), c.kept);
    if (c.kept) {
      EXPECT_EQ(stacker.registeredInputsHash(), stacker.inputsHash());
      EXPECT_EQ(readBack()("inputsHash"), json::value(hashText(stacker.inputsHash())));
      EXPECT_EQ(readBack()("files"), registrationDoc(lights, 0, false)("files"));
    }
    // The masters of the same flats stay in every case.
    stacker.adoptInputs();
    EXPECT_TRUE(stacker.calibrationReady()) << log.text();
    stacker.setCacheDirectory({});
  }
}

// Lights are known by what they hold as well as by their names, sizes and times. The
// same pictures reached another way restore the registration and its stack; another
// night copied with the same names, sizes and times, or a light rewritten in place
// keeping them, is registered anew, the log naming the light. A cache written before
// fingerprints is kept only when its lights did not change since it was written, one
// with the lights' fingerprints of the earlier version while they hold; either keeps
// its record as it was, never sealed with stamps it did not compare.
TEST_F(StackerCacheTest, LightsAreKnownByWhatTheyHold) {
  struct Case {
    const char* name;
    // Changes the files after the registration; the lights to link.
    std::function<std::vector<std::string>(const std::vector<std::string>& lights)> after;
    const char* printsVersion;  // of the cache's fingerprints: "current", "older" or "none"
    int changed;                // the first light (from 1) the log names; 0: none
    const char* how = "holds another picture than the one registered";
  };
  const auto same = [](const std::vector<std::string>& lights) { return lights; };
  const auto elsewhere = [this](const std::vector<std::string>& lights, bool mirrored) {
    std::vector<std::string> copies;
    for (const std::string& light : lights) {
      copies.push_back((dir.path() / "other" / fs::path(light).filename()).string());
      test::copyKeepingTime(light, copies.back());
      if (mirrored) test::mirrorRows(copies.back(), 32, 12);
    }
    return copies;
  };
  const auto otherNight = [&](const auto& lights) { return elsewhere(lights, true); };
  const auto rewritten = [](const auto& lights) {
    test::mirrorRows(lights[1], 32, 12);
    return lights;
  };
  const char* const unstamped = "changed after the cache, which kept no fingerprints, was written";
  const Case cases[] = {
      {"the same lights", same, "current", 0},
      {"a copy keeping times in another folder", [&](const auto& lights) { return elsewhere(lights, false); },
       "current", 0},
      {"the lights in reversed order",
       [](const auto& lights) { return std::vector<std::string>(lights.rbegin(), lights.rend()); }, "current", 0},
      {"another night of the same names, sizes and times", otherNight, "current", 1},
      {"a light rewritten in place keeping its size and time", rewritten, "current", 2},
      {"a cache written before fingerprints", same, "none", 0},
      {"fingerprints of an older version", same, "older", 0},
      {"another night beside a cache written before fingerprints", otherNight, "none", 1, unstamped},
      {"another night beside fingerprints of an older version", otherNight, "older", 1},
      {"a light rewritten beside a cache written before fingerprints", rewritten, "none", 2, unstamped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache.path());
    fs::remove_all(dir.path() / "other");
    const std::vector<std::string> lights = writeLights("light", 3);
    json::value doc = registrationDoc(lights, Sequence(lights).identity(), false);
    if (std::string(c.printsVersion) == "current") doc("fingerprints") = stampsOf(lights);
    // Version 1 held the lights' prints alone.
    if (std::string(c.printsVersion) == "older") {
      json::value block(json::type::object);
      json::value prints(json::type::array);
      for (const std::string& light : lights) prints.append(json::value(hashText(lightFingerprint(light))));
      block("files") = std::move(prints);
      block("version") = kInputStamps.current - 1;
      doc("fingerprints") = std::move(block);
    }
    doc("integrated") = integratedBlock(doc);
    writeMaster("stack.fit", 16, 12, 0.5f);
    writeRegistration(doc);
    const std::vector<std::string> linked = c.after(lights);

    NodeDSOStacker& stacker = makeNode();
    link(0, linked);
    test::LogCapture log;
    stacker.setCacheDirectory(cache.path().string());
    stacker.evaluate();
    const bool kept = c.changed == 0;
    EXPECT_EQ(stacker.registered(), kept) << log.text();
    EXPECT_EQ(static_cast<bool>(stacker.stack()), kept) << log.text();
    EXPECT_EQ(log.count("[stacker] registration restored"), kept ? 1 : 0) << log.text();
    EXPECT_EQ(log.count("[stacker] stack restored"), kept ? 1 : 0) << log.text();
    EXPECT_EQ(fs::exists(cacheFile("registration.bson")), kept);
    EXPECT_EQ(fs::exists(cacheFile("stack.fit")), kept);
    if (!kept) {
      const std::string light = ports[0].sequence->path(c.changed - 1);
      EXPECT_EQ(log.count("[stacker] registration cache not restored: light " + std::to_string(c.changed) + " '" +
                          light + "' " + c.how),
                1)
          << log.text();
      continue;
    }
    EXPECT_EQ(readBack()("fingerprints"), doc("fingerprints"));

    // Another night linked to the registered node under the same names, sizes and
    // times: dropped at its first evaluation.
    link(0, elsewhere(lights, true));
    ASSERT_EQ(stacker.inputsHash(), stacker.registeredInputsHash());
    stacker.evaluate();
    EXPECT_FALSE(stacker.registered()) << log.text();
    EXPECT_FALSE(stacker.stack());
    const std::string how =
        std::string(c.printsVersion) == "none" ? unstamped : "holds another picture than the one registered";
    EXPECT_EQ(log.count("[stacker] registration dropped: light 1 '" + ports[0].sequence->path(0) + "' " + how +
                        " (3 of 3 lights)"),
              1)
        << log.text();
    stacker.setCacheDirectory({});
  }
}

// Integrate started right after another night was linked under the same names, sizes
// and times, before an evaluation saw it: the first night's transforms are not applied
// to its frames.
TEST_F(StackerCacheTest, IntegrateChecksTheLightsLinkedSince) {
  const std::vector<std::string> lights = writeLights("light", 3);
  json::value doc = registrationDoc(lights, Sequence(lights).identity(), false);
  doc("fingerprints") = stampsOf(lights);
  doc("integrated") = integratedBlock(doc);
  writeMaster("stack.fit", 16, 12, 0.5f);
  writeRegistration(doc);
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  stacker.setCacheDirectory(cache.path().string());
  stacker.evaluate();
  ASSERT_TRUE(stacker.registered());

  std::vector<std::string> other;
  for (const std::string& light : lights) {
    other.push_back((dir.path() / "other" / fs::path(light).filename()).string());
    test::copyKeepingTime(light, other.back());
    test::mirrorRows(other.back(), 32, 12);
  }
  link(0, other);
  test::LogCapture log;
  stacker.startIntegrate();
  pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle && !stacker.integrateTicketHeld(); });
  EXPECT_EQ(log.count("[stacker] registration dropped: light 1 '" + other.front() +
                      "' holds another picture than the one registered (3 of 3 lights)"),
            1)
      << log.text();
  EXPECT_EQ(log.count("[stacker] integrate: register first"), 1) << log.text();
  EXPECT_EQ(stacker.phase(), NodeDSOStacker::idle);
  EXPECT_FALSE(stacker.registered());
  EXPECT_FALSE(stacker.stack());
  stacker.setCacheDirectory({});
}

// A registration restored from the cache is graded with the thresholds the node's
// settings hold (the project's), or with the records' automatic ones when they hold
// none, whatever the cache was written with: a strip change that was never saved does
// not come back. Its stack comes back only when made with those thresholds.
TEST_F(StackerCacheTest, TheSettingsThresholdsGradeARestoredRegistration) {
  const std::vector<std::string> lights = writeLights("light", 3);
  struct Case {
    const char* name;
    float project;     // the settings' minStars beside the automatic thresholds; 0: none set
    float cached;      // the cache's minStars, of its registration and of its stack
    bool automatic;    // graded with the automatic thresholds, else with the project's
    bool cachedStand;  // the cache was written with the thresholds that grade it
  };
  const Case cases[] = {
      {"the project's beyond what the frames reach", 1e9f, 1e9f, false, true},
      {"the project's as cached", 42, 42, false, true},
      {"another in the project", 42, 1e9f, false, false},
      {"a change never saved", 42, 41, false, false},
      {"none in the project", 0, 1e9f, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache.path());
    NodeDSOStacker& stacker = makeNode();
    link(0, lights);
    json::value doc = registrationDoc(lights, stacker.inputsHash(), false);
    json::value block = integratedBlock(doc);
    const DSOQualityThresholds automatic = thresholdsFromJson(block, {});
    DSOQualityThresholds project = automatic, cached = automatic;
    project.minStars = c.project;
    cached.minStars = c.cached;
    json::value settings = stacker.writeSettings();
    if (c.project > 0) settings("quality") = thresholdsJson(project);
    stacker.readSettings(settings);
    doc("quality") = thresholdsJson(cached);
    for (const auto& [key, value] : doc("quality").object()) block(key) = value;
    doc("integrated") = std::move(block);
    writeMaster("stack.fit", 16, 12, 0.5f);
    writeRegistration(doc);
    test::LogCapture log;
    stacker.setCacheDirectory(cache.path().string());
    ASSERT_TRUE(stacker.registered()) << log.text();
    const DSOQualityThresholds graded = c.automatic ? automatic : project;
    EXPECT_EQ(stacker.qualityThresholds(), graded);
    EXPECT_EQ(thresholdsFromJson(stacker.writeSettings()("quality"), {}), graded);
    EXPECT_EQ(log.count("[stacker] registration cache graded with the settings' thresholds, not its own"),
              c.cachedStand ? 0 : 1)
        << log.text();
    // Frame i has 40 + i stars: it passes the thresholds that grade it, or fails them.
    for (int i = 0; i < 3; ++i) {
      const std::lock_guard lock(stacker.mutex());
      EXPECT_EQ(stacker.frameRegister().record(i)->state.qualityOk, 40 + i >= graded.minStars) << i;
    }
    EXPECT_EQ(static_cast<bool>(stacker.stack()), c.cachedStand);
    EXPECT_EQ(stacker.integrated().present, c.cachedStand);
    EXPECT_EQ(fs::exists(cacheFile("stack.fit")), c.cachedStand);
    EXPECT_EQ(log.count("[stacker] stack cache not restored: made with other settings"), c.cachedStand ? 0 : 1);
    stacker.setCacheDirectory({});
  }
}

}  // namespace
}  // namespace kelvo

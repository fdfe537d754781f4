// The registration and integration jobs with real threads on synthetic RGGB lights:
// known dithers and a small turn, one truncated file, darks and flats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "common/platform.h"
#include "gpu/image.h"
#include "fileIO/fitsFile.h"
#include "fileIO/fitsWriter.h"
#include "python.h"
#include "requireInput.h"
#include "siril.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"
#include "nodes/operationQueue.h"
#include "stackerScene.h"
#include "ui/theme.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

using test::centroid;
using test::frameMap;
using test::invertMap;
using test::kFrames;
using test::kW;
using test::lastBias;
using test::StackerJobsTest;
using test::StarSpot;
using test::starField;

TEST_F(StackerJobsTest, RegisterAndIntegrate) {
  writeSet();
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  link(1, flats);
  link(2, darks);
  stacker.setCacheDirectory(cache.path().string());

  test::LogCapture log;
  registerAndWait(stacker);
  ASSERT_TRUE(stacker.registered()) << log.text();
  EXPECT_EQ(log.count("[stacker] register done"), 1);
  EXPECT_EQ(log.count("[stacker] register timing"), 1);
  EXPECT_TRUE(fs::exists(cacheFile("registration.bson")));
  EXPECT_TRUE(fs::exists(cacheFile("calibration.bson")));
  EXPECT_TRUE(stacker.calibrationReady());
  // Masters come before the frames.
  const std::string text = log.text();
  EXPECT_LT(text.find("[stacker] calibration cache saved"), text.find("[stacker] reference"));

  const int reference = stacker.referenceIndex();
  ASSERT_GE(reference, 0);
  {
    const std::lock_guard lock(stacker.mutex());
    const DsoRegister& book = stacker.frameRegister();
    const FrameRecord* truncated = book.record(kFrames - 1);
    ASSERT_TRUE(truncated && truncated->loadFailed);
    EXPECT_EQ(truncated->loadError.find(" in '"), std::string::npos);
    EXPECT_EQ(truncated->loadError.find(lights.back()), std::string::npos);
    EXPECT_FALSE(truncated->loadError.empty());
    // Every transform takes a frame's pixels onto the reference's.
    const mat3 toReference = frameMap(reference);
    for (int k = 0; k < kFrames - 1; ++k) {
      const FrameRecord* record = book.record(k);
      ASSERT_TRUE(record && record->state.regOk) << k << " " << book.statusText(k);
      for (const vec2 p : {vec2{30, 30}, vec2{200, 40}, vec2{120, 150}}) {
        const vec2 want = toReference.map(invertMap(frameMap(k), p));
        const vec2 got = record->state.transform.map(p);
        EXPECT_NEAR(got.x, want.x, 0.1) << k;
        EXPECT_NEAR(got.y, want.y, 0.1) << k;
      }
    }
  }
  stacker.evaluate();
  EXPECT_TRUE(stacker.output(1).frame.image);
  EXPECT_TRUE(stacker.output(2).frame.image);

  // Kappa-sigma of the debayered frames.
  integrateAndWait(stacker);
  ASSERT_TRUE(stacker.stack()) << log.text();
  EXPECT_EQ(stacker.stack()->width(), kW);
  EXPECT_TRUE(stacker.stackFresh());
  EXPECT_TRUE(fs::exists(cacheFile("stack.fit")));
  EXPECT_DOUBLE_EQ(stacker.stackAstrometry().exposureSec, 120.0 * (kFrames - 1));
  // Each registered light is loaded once for the three passes.
  EXPECT_EQ(log.count("[stacker] integrate loaded " + std::to_string(kFrames - 1) + " frame files"), 1) << log.text();
  // Stars sit at their reference positions moved by the bias, a whole-pixel one.
  vec2 bias;
  ASSERT_TRUE(lastBias(log.text(), bias));
  EXPECT_EQ(bias.x, std::round(bias.x));
  EXPECT_EQ(bias.y, std::round(bias.y));
  std::vector<float> pixels;
  gpuService.runSync([&] { pixels = test::readBack(*stacker.stack()); });
  const mat3 toReference = frameMap(reference);
  for (const StarSpot& star : starField()) {
    if (star.flux < 20000) continue;
    const vec2 want = toReference.map(star.position) - bias;
    const vec2 got = centroid(pixels, want);
    EXPECT_NEAR(got.x, want.x, 0.1);
    EXPECT_NEAR(got.y, want.y, 0.1);
  }
  EXPECT_EQ(stacker.stackAstrometry().subExposureSec, 120);

  // Drizzle 2x: twice the size, the WCS on the finer grid.
  const json::value registration = stacker.writeRegistration();
  const json::value& linear = registration("records")[size_t(reference)]("fileAstrometry")("wcs")("linear");
  stacker.setDebayer(2);
  integrateAndWait(stacker);
  ASSERT_TRUE(stacker.stack());
  EXPECT_EQ(stacker.stack()->width(), 2 * kW);
  const WCSModel& wcs = stacker.stackAstrometry().wcs;
  ASSERT_TRUE(wcs.ok);
  EXPECT_DOUBLE_EQ(wcs.cd11, linear[4].as_double() / 2);
  ASSERT_TRUE(lastBias(log.text(), bias));
  EXPECT_NEAR(wcs.crpix1, (linear[2].as_double() - bias.x - 0.5) * 2 + 0.5, 0.002);
  EXPECT_NEAR(wcs.crpix2, (linear[3].as_double() - bias.y - 0.5) * 2 + 0.5, 0.002);
  EXPECT_EQ(log.count("debayer=drizzle 2x"), 1);

  // The stored stack is a valid FITS file whose WCS astropy reads onto the finer grid.
  if (fs::exists("/usr/bin/fitsverify")) {
    const std::atomic<bool> cancel{false};
    const ProcessResult verify = runProcess("/usr/bin/fitsverify", {cacheFile("stack.fit")}, dir.path(), cancel);
    EXPECT_NE(verify.output.find("0 warning(s) and 0 error(s)"), std::string::npos) << verify.output;
  }
  if (test::pythonHas({"numpy", "astropy.wcs"})) {
    std::vector<std::string> args = {cacheFile("stack.fit")};
    for (size_t i = 0; i < 8; ++i) args.push_back(std::to_string(linear[i].as_double()));
    args.push_back(std::to_string(bias.x));
    args.push_back(std::to_string(bias.y));
    args.push_back("2");
    const double distance =
        std::stod(test::runPython(KELVO_SOURCE_DIR "/tests/nodes/stacker/stack_wcs_check.py", args));
    EXPECT_LT(distance, 0.1);
  }
}

// Without a cache folder the masters built by Register serve Integrate too: each dark
// and flat is read for one master, not again for the next job.
TEST_F(StackerJobsTest, MastersOutliveRegisterWithoutACacheFolder) {
  writeSet();
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  link(1, flats);
  link(2, darks);

  test::LogCapture log;
  registerAndWait(stacker);
  ASSERT_TRUE(stacker.registered()) << log.text();
  integrateAndWait(stacker);
  ASSERT_TRUE(stacker.stack()) << log.text();
  EXPECT_EQ(log.count("[calibration] built master dark"), 1);
  EXPECT_EQ(log.count("[calibration] built master flat"), 1);

  // Other darks still make new masters.
  darks.pop_back();
  link(2, darks);
  registerAndWait(stacker);
  ASSERT_TRUE(stacker.registered()) << log.text();
  EXPECT_EQ(log.count("[calibration] built master dark"), 2);
  EXPECT_EQ(log.count("[calibration] built master flat"), 2);
}

// A frame of another size that sorts first (and would give the masters their size)
// fails alone, with its sizes; the others are registered and stacked at their size.
TEST_F(StackerJobsTest, AnOddFrameSortingFirstFailsAlone) {
  const mat3 odd = frameMap(0);
  lights.push_back(writeMosaic("a_odd.fit", &odd, 1200, 1, 90, false, kW - 16));
  for (int k = 0; k < 5; ++k) {
    const mat3 map = frameMap(k);
    lights.push_back(writeMosaic("light" + std::to_string(k) + ".fit", &map, 1200, 1, 100 + k, false));
  }
  NodeDSOStacker& stacker = registerOverTwoDarks();
  ASSERT_TRUE(stacker.registered());
  {
    const std::lock_guard lock(stacker.mutex());
    const DsoRegister& book = stacker.frameRegister();
    ASSERT_TRUE(book.record(0)->loadFailed);
    // The masters' size check speaks before the sequence's.
    EXPECT_EQ(book.record(0)->loadError, "light frame 1 has size 224x180, expected 240x180");
    for (int k = 1; k < 6; ++k) EXPECT_TRUE(book.record(k)->state.regOk) << k << " " << book.statusText(k);
  }
  integrateAndWait(stacker);
  ASSERT_TRUE(stacker.stack());
  EXPECT_EQ(stacker.stack()->width(), kW);
}

// Lights that do not fit the masters wherever they sort: each fails with a reason that
// names its own frame as the strip numbers it (from 1: the fourth light is "frame
// 4/7"), in its record and in its cell of the strip.
TEST_F(StackerJobsTest, ALightThatDoesNotFitTheMastersNamesItsOwnFrame) {
  struct Odd {
    int index;
    int width;
    bool mosaic;
    const char* reason;
  };
  const Odd odds[] = {
      {3, kW - 16, true, "light frame 4 has size 224x180, expected 240x180"},
      {5, kW, false, "light frame 6 has incompatible CFA layout"},
  };
  for (int k = 0; k < 7; ++k) {
    const mat3 map = frameMap(k);
    const Odd* odd = nullptr;
    for (const Odd& o : odds) odd = o.index == k ? &o : odd;
    lights.push_back(writeMosaic("light" + std::to_string(k) + ".fit", &map, 1200, 1, 100 + k, false,
                                 odd ? odd->width : kW, odd ? odd->mosaic : true));
  }
  NodeDSOStacker& stacker = registerOverTwoDarks();
  ASSERT_TRUE(stacker.registered());
  EXPECT_EQ(stacker.usableCount(), 5);
  const std::vector<NodeDSOStacker::FrameSample> samples = stacker.frameSamples(7);
  const std::lock_guard lock(stacker.mutex());
  const DsoRegister& book = stacker.frameRegister();
  for (const Odd& odd : odds) {
    ASSERT_TRUE(book.record(odd.index)->loadFailed) << odd.index;
    EXPECT_EQ(book.record(odd.index)->loadError, odd.reason);
    EXPECT_EQ(samples[odd.index].error, odd.reason);
  }
}

// Four colour and four mono lights of one size: the mono ones are left out with their
// reason (in the records and the strip's cells), and the stack keeps the stars' colour
// instead of mixing grey into it.
TEST_F(StackerJobsTest, MonoFramesAmongColorOnesAreLeftOut) {
  const vec3 color{1.0f, 0.7f, 0.4f};
  for (int k = 0; k < kFrames; ++k) {
    const mat3 map = frameMap(k);
    const std::string name = "light" + std::to_string(k) + ".fit";
    lights.push_back(k % 2 == 0 ? writeColorFrame(name, map, 1200, color, 100 + k)
                                : writeMosaic(name, &map, 1200, 1, 100 + k, false, kW, false));
  }
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  test::LogCapture log;
  registerAndWait(stacker);
  ASSERT_TRUE(stacker.registered()) << log.text();
  EXPECT_EQ(stacker.usableCount(), kFrames / 2);
  const std::string reason = "sequence channel mismatch (1 plane) expected (3 planes)";
  {
    const std::lock_guard lock(stacker.mutex());
    const DsoRegister& book = stacker.frameRegister();
    for (int k = 0; k < kFrames; ++k) {
      const FrameRecord* record = book.record(k);
      ASSERT_TRUE(record) << k;
      EXPECT_EQ(record->loadFailed, k % 2 == 1) << k;
      EXPECT_EQ(record->state.regOk, k % 2 == 0) << k << " " << book.statusText(k);
      if (k % 2 == 1) {
        EXPECT_EQ(record->loadError, reason) << k;
      }
    }
  }
  EXPECT_EQ(log.count("[stacker] frame 2 failed: sequence channel mismatch at '" + lights[1] + "'"), 1) << log.text();
  const std::vector<vec4> colors = stacker.frameColors(kFrames);
  const std::vector<NodeDSOStacker::FrameSample> samples = stacker.frameSamples(kFrames);
  for (int k = 1; k < kFrames; k += 2) {
    EXPECT_EQ(colors[k].x, ui::kFrameFailedColor.x) << k;
    EXPECT_EQ(samples[k].error, reason) << k;
  }

  integrateAndWait(stacker);
  ASSERT_TRUE(stacker.stack()) << log.text();
  vec2 bias;
  ASSERT_TRUE(lastBias(log.text(), bias));
  std::vector<float> pixels;
  gpuService.runSync([&] { pixels = test::readBack(*stacker.stack()); });
  // Each channel's starlight above its sky, summed about the brighter stars.
  double flux[3] = {0, 0, 0};
  const mat3 toReference = frameMap(stacker.referenceIndex());
  for (int c = 0; c < 3; ++c) {
    std::vector<float> channel;
    for (size_t i = c; i < pixels.size(); i += 4) channel.push_back(pixels[i]);
    std::nth_element(channel.begin(), channel.begin() + channel.size() / 2, channel.end());
    const float sky = channel[channel.size() / 2];
    for (const StarSpot& star : starField()) {
      if (star.flux < 15000) continue;
      const vec2 at = toReference.map(star.position) - bias;
      for (int y = int(at.y) - 6; y <= int(at.y) + 6; ++y) {
        for (int x = int(at.x) - 6; x <= int(at.x) + 6; ++x) flux[c] += pixels[(size_t(y - 1) * kW + (x - 1)) * 4 + c] - sky;
      }
    }
  }
  ASSERT_GT(flux[0], 0);
  EXPECT_NEAR(flux[1] / flux[0], color.y, 0.03);
  EXPECT_NEAR(flux[2] / flux[0], color.z, 0.03);
}

// Masters made for grey lights are not kept for colour lights of the same size that
// take their place: they are built again, and grey darks do not fit colour lights.
TEST_F(StackerJobsTest, MastersOfOtherPlanesAreBuiltAgain) {
  std::vector<std::string> grey, color;
  for (int k = 0; k < 4; ++k) {
    const mat3 map = frameMap(k);
    grey.push_back(writeMosaic("grey" + std::to_string(k) + ".fit", &map, 1200, 1, 100 + k, false, kW, false));
    color.push_back(writeColorFrame("color" + std::to_string(k) + ".fit", map, 1200, {1.0f, 0.7f, 0.4f}, 100 + k));
  }
  for (int k = 0; k < 2; ++k) darks.push_back(writeMosaic("dark" + std::to_string(k) + ".fit", nullptr, 200, 1, 200 + k, false, kW, false));
  NodeDSOStacker& stacker = makeNode();
  link(0, grey);
  link(2, darks);
  test::LogCapture log;
  registerAndWait(stacker);
  ASSERT_TRUE(stacker.registered()) << log.text();
  EXPECT_EQ(stacker.usableCount(), 4);

  link(0, color);
  registerAndWait(stacker);
  EXPECT_EQ(log.count("[stacker] calibration of 1 plane does not match lights of 3 planes"), 1) << log.text();
  EXPECT_FALSE(stacker.registered());
  EXPECT_EQ(stacker.registerFailure(), "dark frame 1 has 1 plane, expected 3 planes");
}

// Frames of sky and noise alone: Register fails with the reason, keeps each frame's
// own, and Integrate has nothing to start from. Other lights drop the failure.
TEST_F(StackerJobsTest, StarlessFramesFailAtRegister) {
  for (int k = 0; k < kFrames; ++k) {
    lights.push_back(writeMosaic("sky" + std::to_string(k) + ".fit", nullptr, 1200, 1, 100 + k, false, kW, false));
  }
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  stacker.setCacheDirectory(cache.path().string());
  test::LogCapture log;
  registerAndWait(stacker);
  const std::string reason = "no stars in any frame to register against";
  EXPECT_FALSE(stacker.registered());
  EXPECT_EQ(stacker.registerFailure(), reason);
  EXPECT_EQ(stacker.viewportStatus(), "Register failed: " + reason);
  EXPECT_EQ(log.count("[stacker] register failed: " + reason), 1) << log.text();
  EXPECT_EQ(log.count("[stacker] register done"), 0);
  EXPECT_FALSE(fs::exists(cacheFile("registration.bson")));
  {
    const std::lock_guard lock(stacker.mutex());
    ASSERT_EQ(stacker.frameRegister().size(), kFrames);
    for (int k = 0; k < kFrames; ++k) EXPECT_EQ(stacker.frameRegister().statusText(k), "[reject] no stars detected");
  }
  EXPECT_EQ(log.count("] [reject] no stars detected"), kFrames);

  integrateAndWait(stacker);
  EXPECT_EQ(log.count("[stacker] integrate: register first"), 1);
  EXPECT_FALSE(stacker.stack());

  link(0, {lights.begin(), lights.begin() + 3});
  EXPECT_EQ(stacker.registerFailure(), "");
  EXPECT_EQ(stacker.viewportStatus(), "Register");
}

// Mono lights give a one-plane "stack.fit"; colour ones keep three.
TEST_F(StackerJobsTest, MonoLightsGiveAOnePlaneStack) {
  for (bool mosaic : {false, true}) {
    lights.clear();
    for (int k = 0; k < 4; ++k) {
      const mat3 map = frameMap(k);
      const std::string name = std::string(mosaic ? "rggb" : "mono") + std::to_string(k) + ".fit";
      lights.push_back(writeMosaic(name, &map, 1200, 1, 100 + k, false, kW, mosaic));
    }
    NodeDSOStacker& stacker = makeNode();
    link(0, lights);
    stacker.setCacheDirectory(cache.path().string());
    registerAndWait(stacker);
    integrateAndWait(stacker);
    ASSERT_TRUE(stacker.stack());
    EXPECT_EQ(openFits(cacheFile("stack.fit")).info.channels, mosaic ? 3 : 1);
    node.reset();
    fs::remove_all(cache.path());
  }
}

// RCD and kappa-sigma beside siril-cli (debayer, register, stack with sigma rejection and
// no normalisation) on the same lights: the stacks' per-channel medians agree.
TEST_F(StackerJobsTest, RcdStackAgreesWithSiril) {
  REQUIRE_INPUT(fs::exists(test::kSirilCli), "siril-cli missing");
  REQUIRE_INPUT(test::pythonHas({"numpy", "astropy.io.fits"}), "astropy missing");
  for (int k = 0; k < kFrames; ++k) {
    const mat3 map = frameMap(k);
    lights.push_back(writeMosaic("light" + std::to_string(k) + ".fit", &map, 1200 + 4 * (k % 2), 1, 100 + k, false));
  }
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  registerAndWait(stacker);
  ASSERT_TRUE(stacker.registered());
  integrateAndWait(stacker);
  ASSERT_TRUE(stacker.stack());

  const ProcessResult run = test::runSiril(dir.path(), "convert light -debayer -out=seq\ncd seq\nregister light_\n"
                                                     "stack r_light_ rej s 3 3 -nonorm -out=../siril\n");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Written after siril converted the folder's files, so it is not taken for a light.
  const std::string ours = (dir.path() / "ours.fit").string();
  gpuService.runSync([&] { writeFits(ours, *stacker.stack(), FrameAstrometry{}); });
  std::istringstream printed(test::runPython(KELVO_SOURCE_DIR "/tests/nodes/stacker/channel_medians.py",
                                             {ours, (dir.path() / "siril.fit").string()}));
  for (int c = 0; c < 3; ++c) {
    double mine = 0, theirs = 0;
    ASSERT_TRUE(printed >> mine >> theirs);
    EXPECT_NEAR(mine, theirs, 0.005 * std::abs(theirs)) << "channel " << c;
  }
}

}  // namespace
}  // namespace kelvo

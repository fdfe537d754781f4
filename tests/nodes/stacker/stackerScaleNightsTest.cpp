// Nights of the synthetic star field stored as floats, in camera units whose sky
// changes through the night, or in 0-1 divided by their flat: they stack whole,
// however little sky some frames have and however far their structure reaches, with
// the noise of siril-cli's stack of the same lights. A share of pixels beyond the
// unit bounds split them ("sequence value scale mismatch"): a bias-subtracted night
// whose sky rose from 0.2 to 3 camera units stacked 5 of 8, 0-255 frames 4 of 8,
// moonlight 6 of 8, background-subtracted masters of different noise 5 of 8. The same
// share let float counts on a black sky pass for 0-1 beside 16-bit or float 0-1
// frames, and refused darks bias-subtracted elsewhere. Then each frame's brightest
// eroded structure split them: flat-divided 0-1 nights whose corner stars saturated
// behind vignetting stacked 5 to 7 of 8, background-subtracted camera masters whose
// brightest stars lie near 2 units 5 of 8. Darks are weighed against the lights:
// of the other scale they stop Register with the reason, never subtracted in the
// wrong units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <sstream>
#include <vector>


#include "fileIO/fitsWriter.h"
#include "fileIO/valueScale.h"
#include "fitsFile.h"
#include "gpu/image.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"
#include "nodes/stacker/stackGeometry.h"
#include "python.h"
#include "requireInput.h"
#include "siril.h"
#include "stackerScene.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

using test::kFrames;
using test::kH;
using test::kW;

class StackerScaleNightsTest : public test::StackerJobsTest {
protected:
  // Light k's value at pixel i (x, y in [0, 1] across the frame), given the stars'
  // light there.
  using Night = std::function<float(int k, double star, float x, float y, std::mt19937& random)>;

  // kFrames lights of the star field seen through frameMap(k), saved as types[k]: "f32"
  // (the values), "u16" (the values as 16-bit counts) or "f32unit" (the counts over
  // 65535).
  void writeNight(const std::string& prefix, const Night& night, const std::vector<std::string>& types) {
    std::mt19937 random(21);
    lights.clear();
    for (int k = 0; k < kFrames; ++k) {
      const mat3 map = test::frameMap(k);
      const std::vector<double> stars = starLight(&map, kW);
      std::vector<float> values;
      for (size_t i = 0; i < stars.size(); ++i) {
        const float x = float(i % kW) / (kW - 1), y = float(i / kW) / (kH - 1);
        values.push_back(night(k, stars[i], x, y, random));
      }
      lights.push_back(writeFrame(prefix + std::to_string(k) + ".fit", values, types[size_t(k)]));
    }
  }

  std::string writeFrame(const std::string& name, const std::vector<float>& values, const std::string& type) {
    std::vector<std::string> cards = {test::fitsCard("ROWORDER", "'TOP-DOWN'")};
    std::string data;
    if (type == "f32") {
      data = test::bigEndian(values);
    } else {
      std::vector<int16_t> u16;
      std::vector<float> unit;
      for (const float v : values) {
        const double counts = std::clamp(std::round(double(v)), 0.0, 65535.0);
        u16.push_back(int16_t(counts - 32768));
        unit.push_back(float(counts / 65535));
      }
      if (type == "u16") cards.push_back(test::fitsCard("BZERO", "32768"));
      data = type == "u16" ? test::bigEndian(u16) : test::bigEndian(unit);
    }
    const fs::path path = dir.path() / name;
    test::writeFitsFile(path, test::imageCards(type == "u16" ? 16 : -32, kW, kH, 0, cards), data);
    return path.string();
  }

  // Registers the lights linked and checks each light's load error: `leftOut` for the
  // lights from `firstLeftOut` on, none before.
  void registerExpecting(NodeDSOStacker& stacker, const test::LogCapture& log, int firstLeftOut = kFrames,
                         const std::string& leftOut = "") {
    registerAndWait(stacker);
    ASSERT_TRUE(stacker.registered()) << log.text();
    const std::lock_guard lock(stacker.mutex());
    const DsoRegister& book = stacker.frameRegister();
    for (int k = 0; k < kFrames; ++k) {
      ASSERT_TRUE(book.record(k)) << k;
      EXPECT_EQ(book.record(k)->loadError, k < firstLeftOut ? "" : leftOut) << k;
    }
  }

  // The median of the stack's first channel over a square of `side` about (cx, cy).
  static float medianAround(const std::vector<float>& rgba, int width, int cx, int cy, int side) {
    std::vector<float> values;
    for (int y = cy - side / 2; y < cy + side / 2; ++y) {
      for (int x = cx - side / 2; x < cx + side / 2; ++x) values.push_back(rgba[(size_t(y) * width + x) * 4]);
    }
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
  }
};

float gaussian(float sigma, std::mt19937& random) { return std::normal_distribution<float>(0, sigma)(random); }

// The light a lens lets through at (x, y) in [0, 1] across the frame: `stops` fewer at
// the corners.
float vignetting(float stops, float x, float y) {
  return std::exp2(-stops * ((x - 0.5f) * (x - 0.5f) + (y - 0.5f) * (y - 0.5f)) / 0.5f);
}

// A 0-1 light behind vignetting of `stops`, saturating at 1 with noise of `noise`,
// divided by its flat: stars saturated in the corners reach beyond 1 by the
// vignetting's factor.
float flatDivided(float stops, float sky, double star, float x, float y, std::mt19937& random, float noise = 0.003f) {
  const float v = vignetting(stops, x, y);
  return std::min(1.0f, v * (sky + float(star)) + gaussian(noise, random)) / v;
}

TEST_F(StackerScaleNightsTest, NightsOfOneScaleStackWhole) {
  struct Case {
    const char* name;
    Night night;
    ValueScale scale = ValueScale::Camera;
    bool siril = true;  // siril-cli finds the stars to register by
  };
  const Case cases[] = {
      {"sky rising from 0.2 to 3 camera units",
       [](int k, double star, float, float, std::mt19937& random) {
         return float(star * 0.01) + 0.2f + 2.8f * float(k) / (kFrames - 1) + gaussian(0.35f, random);
       }},
      {"0-255 frames, sky rising from 0.5 to 5",
       [](int k, double star, float, float, std::mt19937& random) {
         return std::min(255.0f, float(star * 0.03) + 0.5f + 4.5f * float(k) / (kFrames - 1) + gaussian(0.4f, random));
       }},
      {"moonlight over 2 to 20 % of the frame",
       [](int k, double star, float x, float, std::mt19937& random) {
         const float lit = 0.02f + 0.18f * float(k) / (kFrames - 1), glow = std::max(0.0f, x - (1 - lit)) / lit;
         return float(star * 0.01) + 0.3f + 8 * glow + gaussian(0.35f, random);
       }},
      {"background-subtracted masters of different noise",
       [](int k, double star, float, float, std::mt19937& random) {
         return float(star * 0.01) + gaussian(0.15f + 0.35f * float(k % 4), random);
       }},
      // Noise of 0.1, the brightest star from 2 to 3.4 units: eroded, from 1.4 to 2.4.
      {"background-subtracted masters whose brightest stars lie near 2",
       [](int k, double star, float, float, std::mt19937& random) {
         return float(star * (2.0 + 0.2 * k) / 2825) + gaussian(0.1f, random);
       },
       ValueScale::Camera, false},
      {"0-1, divided by the flat, stars saturated behind 2.3 stops",
       [](int, double star, float x, float y, std::mt19937& random) {
         return flatDivided(2.3f, 0.05f, star * 0.004, x, y, random);
       },
       ValueScale::Unit},
      {"the same behind 3 stops, through passing haze",
       [](int k, double star, float x, float y, std::mt19937& random) {
         const bool haze = k >= 3;
         return flatDivided(3.0f, haze ? 0.06f : 0.05f, star * (haze ? 0.0035 : 0.004), x, y, random);
       },
       ValueScale::Unit},
      // Behind vignetting to a quarter: four short subs of noise 0.0002 and four long
      // high-ISO ones of noise 0.015, whose corner stars saturated (up to 4 after the
      // flat). They were split at their noise's ratio, the long subs "values in camera
      // units": 4 of 8.
      {"0-1 short and long subs, divided by the flat",
       [](int k, double star, float x, float y, std::mt19937& random) {
         const bool longSub = k >= kFrames / 2;
         return longSub ? flatDivided(2.0f, 0.08f, star * 0.003, x, y, random, 0.015f)
                        : flatDivided(2.0f, 0.01f, star * 0.0003, x, y, random, 0.0002f);
       },
       ValueScale::Unit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeNight(std::string("night") + std::to_string(&c - cases) + "_", c.night, std::vector<std::string>(kFrames, "f32"));
    NodeDSOStacker& stacker = makeNode();
    link(0, lights);
    test::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(registerExpecting(stacker, log));
    EXPECT_EQ(stacker.usableCount(), kFrames) << log.text();
    integrateAndWait(stacker);
    ASSERT_TRUE(stacker.stack()) << log.text();
    EXPECT_EQ(log.count("[stacker] integrate loaded 8 frame files"), 1) << log.text();
    // The stack keeps the lights' scale, for the display, Stretch and the export.
    stacker.evaluate();
    EXPECT_EQ(valueScaleText(stacker.output(0).frame.scale), valueScaleText(c.scale));
    if (c.siril && fs::exists(test::kSirilCli) && test::pythonHas({"numpy", "astropy.io.fits", "scipy.ndimage"})) {
      // siril-cli registers and stacks the same lights (sigma rejection, additive
      // normalisation); the stacks' noise relative to their stars agrees.
      const fs::path folder = dir.path() / ("siril" + std::to_string(&c - cases));
      fs::create_directories(folder);
      for (const std::string& light : lights) fs::copy_file(light, folder / fs::path(light).filename());
      const ProcessResult run = test::runSiril(folder, "convert light -out=seq\ncd seq\nregister light_\n"
                                                             "stack r_light_ rej s 3 3 -norm=addscale -out=../siril\n");
      ASSERT_EQ(run.exitCode, 0) << run.output;
      const std::string ours = (dir.path() / "ours.fit").string();
      gpuService.runSync([&] { writeFits(ours, *stacker.stack(), FrameAstrometry{}); });
      std::istringstream printed(test::runPython(KELVO_SOURCE_DIR "/tests/nodes/stacker/sky_noise.py",
                                                 {ours, (folder / "siril.fit").string()}));
      double mine = 0, theirs = 0;
      ASSERT_TRUE(printed >> mine >> theirs);
      EXPECT_LT(mine, 1.1 * theirs) << mine << " against siril-cli's " << theirs;
    }
    node.reset();
  }
}

// Frames of two scales in one sequence, lights 1 to 4 of one and 5 to 8 of the other:
// the camera-unit ones are left out with the scale's reason (0-1 on a tie) and the
// stack is the 0-1 frames' own. The camera's counts on a black sky (1 with noise of
// 0.4, stars of 7 to 28) as float counts beside 16-bit integers or float 0-1 were
// stacked 8 of 8 at the camera-unit sky. Float 0-1 frames (sky 0.1) beside float
// camera-unit background-subtracted masters of the same field (stars to 25 000), each
// certain of its scale alone, were stacked 8 of 8, 91 % of the stack negative, and
// through a chain of noise (0-1 0.002 and 0.02, camera 0.5 and 20) 6 of 8.
TEST_F(StackerScaleNightsTest, TwoScalesAreLeftOut) {
  const Night black = [](int, double star, float, float, std::mt19937& random) {
    return float(star * 0.01) + 1 + gaussian(0.4f, random);
  };
  // Noise of lights 1-2, 3-4, 5-6 and 7-8.
  const auto oneField = [](std::vector<float> noise) -> Night {
    return [noise](int k, double star, float, float, std::mt19937& random) {
      const double flux = star * 25000 / 2825;  // the brightest star at 25 000
      const float sigma = noise[size_t(k) / 2];
      const float light = k < kFrames / 2 ? 0.1f + float(flux / 65535) : float(flux);
      return light + gaussian(sigma, random);
    };
  };
  struct Case {
    const char* name;
    std::string first;  // the type of lights 1 to 4, as writeFrame takes it
    Night night;
    float sky;          // the 0-1 frames' own
  };
  const Case cases[] = {
      {"16-bit frames and float counts on a black sky", "u16", black, 1 / 65535.0f},
      {"float 0-1 frames and float counts on a black sky", "f32unit", black, 1 / 65535.0f},
      {"0-1 frames of noise 0.002, camera masters of 0.1", "f32", oneField({0.002f, 0.002f, 0.1f, 0.1f}), 0.1f},
      {"0-1 frames of noise 0.006, camera masters of 0.18", "f32", oneField({0.006f, 0.006f, 0.18f, 0.18f}), 0.1f},
      {"a chain of noise", "f32", oneField({0.002f, 0.02f, 0.5f, 20}), 0.1f},
  };
  const std::string reason = "sequence value scale mismatch (" + valueScaleText(ValueScale::Camera) + ") expected (" +
                             valueScaleText(ValueScale::Unit) + ")";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> types(kFrames, "f32");
    std::fill(types.begin(), types.begin() + kFrames / 2, c.first);
    writeNight(std::string("two") + std::to_string(&c - cases) + "_", c.night, types);
    NodeDSOStacker& stacker = makeNode();
    link(0, lights);
    test::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(registerExpecting(stacker, log, kFrames / 2, reason));
    EXPECT_EQ(stacker.usableCount(), kFrames / 2) << log.text();
    integrateAndWait(stacker);
    ASSERT_TRUE(stacker.stack()) << log.text();
    const std::vector<float> pixels = stackPixels(stacker);
    EXPECT_NEAR(medianAround(pixels, kW, kW / 2, kH / 2, 60), c.sky, 0.002f);
    node.reset();
  }
}

// Float32 frames in camera units, bias-subtracted elsewhere: master-like darks of 0.3 +-
// 0.4 with hot pixels, lights of the star field over a 30 unit sky dimmed by
// vignetting, over the same dark, flats near 20 000. Register stopped ("dark frame 0
// has values in 0-1, expected values in camera units"); now the stack is numpy's
// (light - dark) / (flat / its level), its sky as flat in the corners as in the middle.
TEST_F(StackerScaleNightsTest, BiasSubtractedNightCalibrates) {
  std::vector<float> vignette, current(size_t(kW) * kH, 0.3f);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const float dx = (x - kW / 2.0f) / kW, dy = (y - kH / 2.0f) / kW;
      vignette.push_back(1 - 0.8f * (dx * dx + dy * dy));
    }
  }
  std::mt19937 hot(9);
  for (int i = 0; i < 100; ++i) current[hot() % current.size()] = 200.0f + float(hot() % 3000);
  std::mt19937 random(23);
  const auto write = [&](const std::string& name, const std::vector<double>& light, float sky, float level) {
    std::vector<float> values;
    for (size_t i = 0; i < vignette.size(); ++i) {
      values.push_back(float(light[i] * 0.1 + sky) * level * vignette[i] + (level > 1 ? 0 : current[i]) +
                       gaussian(level > 1 ? 40.0f : 0.4f, random));
    }
    return writeFrame(name, values, "f32");
  };
  for (int k = 0; k < kFrames; ++k) {
    const mat3 map = test::frameMap(k);
    lights.push_back(write("light" + std::to_string(k) + ".fit", starLight(&map, kW), 30, 1));
  }
  for (int k = 0; k < 4; ++k) {
    darks.push_back(write("dark" + std::to_string(k) + ".fit", starLight(nullptr, kW), 0, 0));
    flats.push_back(write("flat" + std::to_string(k) + ".fit", starLight(nullptr, kW), 1, 20000));
  }
  NodeDSOStacker& stacker = makeNode();
  link(0, lights);
  link(1, flats);
  link(2, darks);
  test::LogCapture log;
  registerAndWait(stacker);
  ASSERT_TRUE(stacker.registered()) << stacker.registerFailure() << log.text();
  EXPECT_EQ(stacker.usableCount(), kFrames);
  integrateAndWait(stacker);
  ASSERT_TRUE(stacker.stack()) << log.text();
  const std::vector<float> pixels = stackPixels(stacker);
  const int width = stacker.stack()->width(), height = stacker.stack()->height();
  // (light - dark) / (flat / its level) leaves the sky at 30 x that level everywhere.
  std::vector<float> shape(vignette);
  std::nth_element(shape.begin(), shape.begin() + shape.size() / 2, shape.end());
  const float centre = medianAround(pixels, width, width / 2, height / 2, 40);
  EXPECT_NEAR(centre, 30 * shape[shape.size() / 2], 0.3);
  const std::pair<int, int> corners[] = {{30, 30}, {width - 30, 30}, {30, height - 30}, {width - 30, height - 30}};
  for (const auto& [cx, cy] : corners) {
    EXPECT_NEAR(medianAround(pixels, width, cx, cy, 40) / centre, 1, 0.02) << cx << " " << cy;
  }
}

// Darks whose scale differs from the lights' stop Register with the reason, whether
// their own numbers tell it (the noise of 0-1 darks of a camera under its float
// lights in camera units: they were subtracted as 0.03 where 1976 was meant, 8 of 8,
// the vignetting left; a constant or smoothed 0-1 master likewise) or only the
// lights' sky does (a camera-unit master with its bias removed, 0.5 +- 0.03 or
// +- 0.005, under 16-bit or float 0-1 lights: subtracted as 0.5, the stack's median
// near -0.47). A camera-unit master with amp glow calibrates as numpy calibrates,
// whether its noise tells its scale (0.08) or lies near where the scales meet (0.04,
// refused as "values in 0-1"), with 1000 units added or not; so does a camera-unit
// master of 0.5 +- 0.005 under bias-subtracted camera lights (refused as "values in
// 0-1").
TEST_F(StackerScaleNightsTest, DarksAreWeighedAgainstTheLights) {
  const int pixels = kW * kH;
  std::vector<float> glow(static_cast<size_t>(pixels)), hot(static_cast<size_t>(pixels), 0), shape(static_cast<size_t>(pixels));
  for (int i = 0; i < pixels; ++i) {
    const float x = float(i % kW), y = float(i / kW);
    glow[size_t(i)] = 0.15f + 1.6f * std::exp(-std::hypot(kW - x, kH - y) / (0.25f * kW));
    shape[size_t(i)] = vignetting(0.5f, x / (kW - 1), y / (kH - 1));
  }
  std::mt19937 random(31);
  for (int i = 0; i < 40; ++i) hot[random() % hot.size()] = 50.0f + float(random() % 450);
  // Light k's values, stars over a sky of `sky` dimmed by vignetting, over `dark`.
  std::vector<std::vector<double>> starsOf;
  for (int k = 0; k < kFrames; ++k) {
    const mat3 map = test::frameMap(k);
    starsOf.push_back(starLight(&map, kW));
  }
  const auto lightValues = [&](int k, float sky, float noise, const std::vector<float>& dark, double starGain) {
    const std::vector<double>& stars = starsOf[size_t(k)];
    std::vector<float> values(static_cast<size_t>(pixels));
    for (size_t i = 0; i < values.size(); ++i) {
      values[i] = dark[i] + sky * shape[i] + float(stars[i] * starGain) + gaussian(noise, random);
    }
    return values;
  };
  const auto darkValues = [&](float offset, const std::vector<float>& base, float noise, float factor) {
    std::vector<float> values(base.size());
    for (size_t i = 0; i < values.size(); ++i) values[i] = (base[i] + offset + gaussian(noise, random)) * factor;
    return values;
  };
  const std::string unitReason = "dark frame 1 has values in 0-1, expected values in camera units";
  const std::string cameraReason = "dark frame 1 has values in camera units, expected values in 0-1";
  const std::vector<float> none(static_cast<size_t>(pixels), 0), current(static_cast<size_t>(pixels), 1976);
  std::vector<float> glowHot(glow);
  for (size_t i = 0; i < glowHot.size(); ++i) glowHot[i] += hot[i];
  struct Case {
    const char* name;
    std::string lightType;                     // as writeFrame takes it
    std::function<std::vector<float>(int)> light;
    std::vector<std::vector<float>> darks;     // each written as floats
    std::string reason;                        // of the refusal; none: calibrated
    const std::vector<float>* darkSignal;      // what calibration takes off the lights
  };
  std::vector<std::vector<float>> unitSingles;
  for (int k = 0; k < 4; ++k) unitSingles.push_back(darkValues(0, current, 10, 1 / 65535.0f));
  std::vector<float> unitMaster(static_cast<size_t>(pixels), 0);
  for (const std::vector<float>& single : unitSingles)
    for (size_t i = 0; i < unitMaster.size(); ++i) unitMaster[i] += single[i] / 4;
  std::vector<float> constantUnit(static_cast<size_t>(pixels), 1976.3f / 65535), smoothedUnit(constantUnit);
  for (size_t i = 0; i < smoothedUnit.size(); ++i) smoothedUnit[i] += 0.5f * float(i % kW) / kW / 65535;
  const std::vector<float> halfUnit(static_cast<size_t>(pixels), 0.5f);
  const auto cameraLight = [&](int k) { return lightValues(k, 2500, 30, current, 0.5); };
  constexpr double kStarGain = 0.05;  // of the lights calibrated: stars over a sky of 20
  const auto biasFreeLight = [&](int k) { return lightValues(k, 20, 1, halfUnit, kStarGain); };
  const auto countsLight = [&](int k) { return lightValues(k, 2000, 30, none, 5); };
  const auto ampGlowLight = [&](float offset) {
    return [&, offset](int k) { return darkValues(offset, lightValues(k, 20, 1, glowHot, kStarGain), 0, 1); };
  };
  const Case cases[] = {
      {"0-1 darks under camera lights", "f32", cameraLight, unitSingles, unitReason, nullptr},
      {"their 0-1 master under camera lights", "f32", cameraLight, {unitMaster}, unitReason, nullptr},
      {"a master without its bias, 0.5 +- 0.1, under 16-bit lights", "u16", countsLight,
       {darkValues(0.5f, none, 0.1f, 1)}, cameraReason, nullptr},
      {"0.5 +- 0.03 under 16-bit lights", "u16", countsLight, {darkValues(0.5f, none, 0.03f, 1)}, cameraReason, nullptr},
      {"0.5 +- 0.03 under float 0-1 lights", "f32unit", countsLight, {darkValues(0.5f, none, 0.03f, 1)}, cameraReason,
       nullptr},
      {"an amp-glow master of noise 0.08", "f32", ampGlowLight(0), {darkValues(0, glowHot, 0.08f, 1)}, "", &glowHot},
      {"an amp-glow master of noise 0.04", "f32", ampGlowLight(0), {darkValues(0, glowHot, 0.04f, 1)}, "", &glowHot},
      {"the same with 1000 units added", "f32", ampGlowLight(1000), {darkValues(1000, glowHot, 0.04f, 1)}, "",
       &glowHot},
      {"0.5 +- 0.005 under 16-bit lights", "u16", countsLight, {darkValues(0.5f, none, 0.005f, 1)}, cameraReason,
       nullptr},
      {"a constant 0-1 master under camera lights", "f32", cameraLight, {constantUnit}, unitReason, nullptr},
      {"a smoothed 0-1 master under camera lights", "f32", cameraLight, {smoothedUnit}, unitReason, nullptr},
      {"0.5 +- 0.005 under bias-subtracted camera lights", "f32", biasFreeLight, {darkValues(0.5f, none, 0.005f, 1)},
       "", &halfUnit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = std::to_string(&c - cases) + "_";
    lights.clear();
    darks.clear();
    for (int k = 0; k < kFrames; ++k) lights.push_back(writeFrame(prefix + "light" + std::to_string(k) + ".fit", c.light(k), c.lightType));
    for (size_t k = 0; k < c.darks.size(); ++k) darks.push_back(writeFrame(prefix + "dark" + std::to_string(k) + ".fit", c.darks[k], "f32"));
    NodeDSOStacker& stacker = makeNode();
    link(0, lights);
    link(2, darks);
    test::LogCapture log;
    registerAndWait(stacker);
    if (!c.reason.empty()) {
      EXPECT_FALSE(stacker.registered()) << log.text();
      EXPECT_EQ(stacker.registerFailure(), c.reason) << log.text();
      node.reset();
      continue;
    }
    ASSERT_TRUE(stacker.registered()) << stacker.registerFailure() << log.text();
    EXPECT_EQ(stacker.usableCount(), kFrames);
    integrateAndWait(stacker);
    ASSERT_TRUE(stacker.stack()) << log.text();
    // numpy's light - master leaves the stars over the vignetted sky of 20, the glow
    // gone: 9 % of it in the corner. A stack pixel averages what each light's sensor
    // saw under it, the lights dithered and turned under the same vignetting.
    const std::vector<float> pixels = stackPixels(stacker);
    const int width = stacker.stack()->width(), height = stacker.stack()->height();
    std::vector<mat3> placements;
    {
      const std::lock_guard lock(stacker.mutex());
      std::vector<mat3> transforms;
      for (int k = 0; k < kFrames; ++k) transforms.push_back(stacker.frameRegister().record(k)->state.transform);
      const vec2 bias = stackBias(transforms, kW, kH);
      for (const mat3& t : transforms) placements.push_back(stackPlacement(t, bias));
    }
    const auto expected = [&](int cx, int cy) {
      std::vector<float> sky;
      for (int y = cy - 10; y < cy + 10; ++y) {
        for (int x = cx - 10; x < cx + 10; ++x) {
          double sum = 0;
          for (int k = 0; k < kFrames; ++k) {
            const vec2 seen = placements[size_t(k)].map(vec2{float(x), float(y)});
            const int sx = std::clamp(int(std::lround(seen.x)), 0, kW - 1);
            const int sy = std::clamp(int(std::lround(seen.y)), 0, kH - 1);
            sum += 20 * vignetting(0.5f, seen.x / (kW - 1), seen.y / (kH - 1)) +
                   kStarGain * starsOf[size_t(k)][size_t(sy) * kW + size_t(sx)];
          }
          sky.push_back(float(sum / kFrames));
        }
      }
      std::nth_element(sky.begin(), sky.begin() + sky.size() / 2, sky.end());
      return sky[sky.size() / 2];
    };
    for (const auto& [cx, cy] : {std::pair{width / 2, height / 2}, {width - 20, height - 20}, {20, 20}}) {
      EXPECT_NEAR(medianAround(pixels, width, cx, cy, 20) / expected(cx, cy), 1, 0.01) << cx << " " << cy;
    }
    node.reset();
  }
}

}  // namespace
}  // namespace kelvo

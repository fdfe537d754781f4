// Nights whose frames hold one value scale as stored floats, cut from the Hubble
// exposure, whose sky changes through the night: they stack whole, however little sky
// some frames have. A share of pixels beyond the unit bounds split them ("sequence
// value scale mismatch"): a bias-subtracted night whose sky rose from 0.2 to 3 camera
// units stacked 5 of 8, 0-255 frames 4 of 8, moonlight 6 of 8, background-subtracted
// masters of different noise 5 of 8. And a night bias-subtracted elsewhere, darks
// included, calibrates its vignetting away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fitsFile.h"
#include "gpu/image.h"
#include "gpuTestHelpers.h"
#include "hubbleLights.h"
#include "logCapture.h"
#include "requireInput.h"
#include "stackerScene.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

constexpr int kSide = test::kHubbleSide;
constexpr int kLights = 8;

class StackerScaleNightsTest : public test::StackerJobsTest {
protected:
  // Frames of kSide x kSide float32 values, top row first.
  std::vector<std::string> writeFloats(const std::string& prefix, const std::vector<std::vector<float>>& frames) {
    std::vector<std::string> paths;
    for (size_t k = 0; k < frames.size(); ++k) {
      const fs::path path = dir.path() / (prefix + std::to_string(k) + ".fit");
      test::writeFitsFile(path, test::imageCards(-32, kSide, kSide, 0, {test::fitsCard("ROWORDER", "'TOP-DOWN'")}),
                          test::bigEndian(frames[k]));
      paths.push_back(path.string());
    }
    return paths;
  }

  std::vector<float> stackPixels(NodeDSOStacker& stacker) {
    std::vector<float> pixels;
    gpuService.runSync([&] { pixels = test::readBack(*stacker.stack()); });
    return pixels;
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

// The scene's value v (stars over a sky of 0.04, in 0-1) as camera units: the stars
// `gain` times brighter over a sky of `sky`, with noise of `noise`.
float cameraValue(float v, float gain, float sky, float noise, std::mt19937& random) {
  return (v - 0.04f) * gain + sky + std::normal_distribution<float>(0, noise)(random);
}

TEST_F(StackerScaleNightsTest, NightsOfOneScaleStackWhole) {
  struct Case {
    const char* name;
    // Light k's value at (x, y) in [0, 1] across the frame, given the scene's value v.
    std::function<float(int k, float v, float x, float y, std::mt19937& random)> value;
  };
  const Case cases[] = {
      {"sky rising from 0.2 to 3 camera units",
       [](int k, float v, float, float, std::mt19937& random) {
         return cameraValue(v, 400, 0.2f + 2.8f * float(k) / (kLights - 1), 0.4f, random);
       }},
      {"0-255 frames, sky rising from 0.5 to 5",
       [](int k, float v, float, float, std::mt19937& random) {
         return std::min(255.0f, cameraValue(v, 250, 0.5f + 4.5f * float(k) / (kLights - 1), 0.5f, random));
       }},
      {"moonlight over 2 to 20 % of the frame",
       [](int k, float v, float x, float, std::mt19937& random) {
         const float lit = 0.02f + 0.18f * float(k) / (kLights - 1);
         return cameraValue(v, 400, x > 1 - lit ? 8.0f : 0.3f, 0.4f, random);
       }},
      {"background-subtracted masters of different noise",
       [](int k, float v, float, float, std::mt19937& random) {
         return cameraValue(v, 400, 0, 0.15f + 0.35f * float(k % 4), random);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(21);
    std::vector<std::vector<float>> frames;
    REQUIRE_INPUT(test::hubbleLights(
                      kLights, [&](int k, float v, float x, float y) { return c.value(k, v, x, y, random); }, frames, 0),
                  "test data missing");
    lights = writeFloats(std::string("light_") + std::to_string(&c - cases) + "_", frames);
    NodeDSOStacker& stacker = makeNode();
    link(0, lights);
    test::LogCapture log;
    registerAndWait(stacker);
    ASSERT_TRUE(stacker.registered()) << log.text();
    {
      const std::lock_guard lock(stacker.mutex());
      const DsoRegister& book = stacker.frameRegister();
      for (int k = 0; k < kLights; ++k) {
        ASSERT_TRUE(book.record(k)) << k;
        EXPECT_EQ(book.record(k)->loadError, "") << k;
      }
    }
    EXPECT_EQ(stacker.usableCount(), kLights) << log.text();
    integrateAndWait(stacker);
    ASSERT_TRUE(stacker.stack()) << log.text();
    EXPECT_EQ(log.count("[stacker] integrate loaded 8 frame files"), 1) << log.text();
    node.reset();
  }
}

// Float32 frames in camera units, bias-subtracted elsewhere: master-like darks of 0.3 +-
// 0.4 with hot pixels, lights of the synthetic star field over a 30 unit sky dimmed by
// vignetting, over the same dark, flats near 20 000. Register stopped ("dark frame 0
// has values in 0-1, expected values in camera units"); now the stack is numpy's
// (light - dark) / (flat / its level), its sky as flat in the corners as in the middle.
TEST_F(StackerScaleNightsTest, BiasSubtractedNightCalibrates) {
  using test::kH;
  using test::kW;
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
  std::normal_distribution<float> noise(0, 0.4f);
  const auto write = [&](const std::string& name, const std::vector<double>& light, float sky, float level) {
    std::vector<float> values;
    for (size_t i = 0; i < vignette.size(); ++i) {
      values.push_back(float(light[i] * 0.1 + sky) * level * vignette[i] + (level > 1 ? 0 : current[i]) +
                       noise(random) * (level > 1 ? 100 : 1));
    }
    const fs::path path = dir.path() / name;
    test::writeFitsFile(path, test::imageCards(-32, kW, kH, 0, {test::fitsCard("ROWORDER", "'TOP-DOWN'")}),
                        test::bigEndian(values));
    return path.string();
  };
  for (int k = 0; k < test::kFrames; ++k) {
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
  EXPECT_EQ(stacker.usableCount(), test::kFrames);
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

}  // namespace
}  // namespace kelvo

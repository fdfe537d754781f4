// Building the masters from raw RGGB FITS frames and calibrating lights with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/platform.h"
#include "errorOf.h"
#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "fitsFile.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"
#include "python.h"
#include "requireInput.h"
#include "stacking/frameCalibration.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
constexpr int kW = 32, kH = 24;

class FrameCalibrationMastersTest : public ::testing::Test {
protected:
  // A raw 16-bit mosaic, rows top-down: level(x, y) + noise, in ADU.
  std::string mosaic(const std::string& name, double (*level)(int, int), uint32_t seed, int w = kW, int h = kH,
                     const char* bayer = "'RGGB'", double exposure = 60) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 40);
    std::vector<int16_t> samples;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double v = std::clamp(std::round(level(x, y) + noise(random)), 0.0, 65535.0);
        samples.push_back(static_cast<int16_t>(static_cast<int>(v) - 32768));
      }
    }
    const fs::path path = dir_.path() / name;
    test::writeFitsFile(path,
                        test::imageCards(16, w, h, 0,
                                         {test::fitsCard("BZERO", "32768"), test::fitsCard("BAYERPAT", bayer),
                                          test::fitsCard("ROWORDER", "'TOP-DOWN'"),
                                          test::fitsCard("EXPTIME", std::to_string(exposure))}),
                        test::bigEndian(samples));
    return path.string();
  }

  // The light at `path` as calibration_ calibrates it.
  std::vector<float> calibrated(const std::string& path) {
    FrameReader reader(test::gpu());
    Sequence lights({path});
    return test::readBack(*reader.load(lights, 0, FrameLoad::Raw, nullptr, &calibration_).image);
  }

  // A grey 32-bit float frame, rows top-down: value(x, y); an RGGB mosaic with `mosaic`.
  template <typename Value>
  std::string floats(const std::string& name, Value value, bool mosaic = false) {
    std::vector<float> values;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) values.push_back(value(x, y));
    }
    std::vector<std::string> cards = {test::fitsCard("ROWORDER", "'TOP-DOWN'")};
    if (mosaic) cards.push_back(test::fitsCard("BAYERPAT", "'RGGB'"));
    const fs::path path = dir_.path() / name;
    test::writeFitsFile(path, test::imageCards(-32, kW, kH, 0, cards), test::bigEndian(values));
    return path.string();
  }

  // A FITS file whose data is missing.
  std::string broken(const std::string& name = "broken.fit") {
    const fs::path path = dir_.path() / name;
    test::writeFitsFile(path, test::imageCards(16, kW, kH), "");
    return path.string();
  }

  static std::shared_ptr<Sequence> sequence(const std::vector<std::string>& paths) {
    return std::make_shared<Sequence>(paths);
  }

  static double darkLevel(int x, int) { return 1500 + 10 * x; }
  static double flatLevel(int x, int y) {
    const bool red = x % 2 == 0 && y % 2 == 0, blue = x % 2 == 1 && y % 2 == 1;
    return (red ? 20000 : blue ? 15000 : 30000) * (1 - 0.002 * ((x - 16) * (x - 16) + (y - 12) * (y - 12)) / 10);
  }
  static double lightLevel(int x, int y) { return 1500 + 10 * x + flatLevel(x, y) / 5; }
  static double zeroGreen(int x, int y) { return (x + y) % 2 ? -1000 : 20000; }  // green clamped to 0

  std::vector<std::string> frames(const char* stem, double (*level)(int, int), int n, uint32_t seed) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) paths.push_back(mosaic(stem + std::to_string(i) + ".fit", level, seed + i));
    return paths;
  }

  test::TempDir dir_;
  FrameCalibration calibration_{test::gpu()};
};

TEST_F(FrameCalibrationMastersTest, CalibratedLightsMatchTheReference) {
  const std::vector<std::string> darks = frames("dark", darkLevel, 3, 10);
  const std::vector<std::string> flats = frames("flat", flatLevel, 3, 20);
  const std::string lightPath = mosaic("light.fit", lightLevel, 30, kW, kH, "'RGGB'", 120);
  std::vector<int> progress;
  test::LogCapture log;
  ASSERT_TRUE(calibration_.prepare(sequence({lightPath}), sequence(flats), sequence(darks), nullptr,
                                   [&](bool dark, int done, int total) {
                                     if (dark) progress.push_back(done);
                                     EXPECT_EQ(total, 9);
                                   }));
  EXPECT_EQ(progress, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(log.count("light exposure 120s differs from dark exposure 60s; dark is applied 1:1"), 1);
  EXPECT_EQ(log.count("[calibration] built master flat from 3 frames"), 1);
  const FrameCalibration::Cache cache = calibration_.cache();
  EXPECT_TRUE(cache.hasDark && cache.hasFlat && cache.layout.cfa);
  EXPECT_EQ(cache.layout.width, kW);
  // Views are demosaiced copies; the masters keep the mosaic.
  ASSERT_TRUE(calibration_.darkImage());
  EXPECT_NE(calibration_.darkImage().image(), calibration_.darkMaster().image());

  FrameReader reader(test::gpu());
  Sequence lights({lightPath});
  calibration_.park();
  EXPECT_FALSE(calibration_.resident());
  const LoadedFrame light = reader.load(lights, 0, FrameLoad::Raw, nullptr, &calibration_);
  EXPECT_TRUE(calibration_.resident());
  const std::vector<float> got = test::readBack(*light.image);

  REQUIRE_INPUT(test::pythonHas({"numpy", "astropy.io.fits"}), "numpy or astropy missing");
  std::vector<std::string> args = {lightPath, "darks"};
  args.insert(args.end(), darks.begin(), darks.end());
  args.push_back("flats");
  args.insert(args.end(), flats.begin(), flats.end());
  std::istringstream want(test::runPython(KELVO_SOURCE_DIR "/tests/stacking/calibration_reference.py", args));
  for (int i = 0; i < kW * kH; ++i) {
    double v = 0;
    want >> v;
    EXPECT_NEAR(got[size_t(i) * 4], v, 1e-4) << i;
  }
  ASSERT_FALSE(want.fail());

  calibration_.writeMasters((dir_.path() / "cache" / "node").string());
  for (const char* name : {"dark.fit", "flat.fit"}) {
    const fs::path path = dir_.path() / "cache" / "node" / name;
    ASSERT_TRUE(fs::exists(path)) << name;
    REQUIRE_INPUT(fs::exists("/usr/bin/fitsverify"), "fitsverify missing");
    const std::atomic<bool> cancel{false};
    const ProcessResult r = runProcess("/usr/bin/fitsverify", {"-q", "-e", path.string()}, {}, cancel);
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
}

TEST_F(FrameCalibrationMastersTest, FlatLevelUnderFourPhases) {
  for (int phase = 0; phase < 4; ++phase) {
    const int px = phase & 1, py = phase >> 1;
    std::vector<float> flat(size_t(kW) * kH * 4, 1);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const bool evenX = (x + px) % 2 == 0, evenY = (y + py) % 2 == 0;
        flat[(size_t(y) * kW + x) * 4] = evenX && evenY ? 2 : (!evenX && !evenY ? 5 : 3 + 0.001f * x);
      }
    }
    FrameCalibration::Cache cache;
    cache.layout = {kW, kH, true, px, py};
    cache.hasFlat = true;
    ASSERT_TRUE(calibration_.restore({}, flat, cache));
    const vec3 level = calibration_.flatLevel(flat);
    EXPECT_EQ(level.x, 2) << phase;
    EXPECT_NEAR(level.y, 3 + 0.001f * 16, 1e-6) << phase;  // upper middle of the greens
    EXPECT_EQ(level.z, 5) << phase;
    // The one-pass check agrees with the sorted median, and nothing else passes it.
    EXPECT_TRUE(FrameCalibration::flatLevelsMatch(cache.layout, flat, level)) << phase;
    for (const vec3 off : {vec3{level.x, std::nextafter(level.y, 9.0f), level.z}, vec3{level.x, level.y, 1.25f * level.z},
                           vec3{std::nextafter(level.x, 0.0f), level.y, level.z}}) {
      EXPECT_FALSE(FrameCalibration::flatLevelsMatch(cache.layout, flat, off)) << phase;
    }
  }
  EXPECT_EQ(test::errorOf([&] { calibration_.flatLevel({1, 2, 3}); }), "master flat is missing");
}

// A flat's level is the median of its values with light, those above 1 % of it: a
// float master flat masked to 0 outside an all-sky camera's image circle (58 % of the
// frame) had the level 0 and was refused, and dead photosites pulled the level down.
// Vignetting and dust stay in it.
TEST_F(FrameCalibrationMastersTest, FlatLevelIsTheLevelOfItsLight) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Vignetted to 0.25 in the corners, a dust mote at 0.6.
  const auto lit = [](int x, int y) {
    const float r2 = float((x - 16) * (x - 16) + (y - 12) * (y - 12)) / (16 * 16 + 12 * 12);
    const bool mote = (x - 8) * (x - 8) + (y - 8) * (y - 8) < 9;
    return 0.46f * (1 - 0.75f * r2) * (mote ? 0.6f : 1) + 0.0001f * float(x % 7);
  };
  const auto outsideCircle = [](int x, int y) { return (x - 16) * (x - 16) + (y - 12) * (y - 12) > 81; };
  const auto dead = [](int x, int y) { return (x * 7 + y * 3) % 97 == 0; };
  struct Case {
    const char* name;
    bool (*where)(int, int);  // the values without light
    float value;
  };
  const Case cases[] = {
      {"clean", nullptr, 0},
      {"image circle masked with zeros", outsideCircle, 0},
      {"image circle masked with NaN", outsideCircle, nan},
      {"image circle below zero", outsideCircle, -0.002f},
      {"image circle at 0.5 % of the level", outsideCircle, 0.0023f},
      {"dead photosites at 1 ADU", dead, 1 / 65535.0f},
      {"dead photosites at 1e-6", dead, 1e-6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> flat(size_t(kW) * kH * 4, 1), light;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const bool without = c.where && c.where(x, y);
        for (int ch = 0; ch < 3; ++ch) flat[(size_t(y) * kW + x) * 4 + ch] = without ? c.value : lit(x, y);
        if (!without) light.push_back(lit(x, y));
      }
    }
    std::nth_element(light.begin(), light.begin() + long(light.size() / 2), light.end());
    const float want = light[light.size() / 2];
    FrameCalibration::Cache cache;
    cache.layout = {kW, kH, false, 0, 0};
    cache.hasFlat = true;
    ASSERT_TRUE(calibration_.restore({}, flat, cache));
    const vec3 level = calibration_.flatLevel(flat);
    EXPECT_EQ(level.x, want);
    EXPECT_EQ(level.z, want);
    EXPECT_TRUE(FrameCalibration::flatLevelsMatch(cache.layout, flat, level));
    EXPECT_FALSE(FrameCalibration::flatLevelsMatch(cache.layout, flat, {std::nextafter(want, 1.0f), want, want}));
  }
}

// A float master flat of an all-sky camera masked outside its image circle (58 % of
// the frame) calibrates the circle by the level of its light and leaves the rest
// without data, whatever the mask holds; masked with 0 it was refused with "master
// flat normalization failed".
TEST_F(FrameCalibrationMastersTest, AllSkyFlatMaskedOutsideItsCircleCalibrates) {
  const auto inside = [](int x, int y) { return (x - 16) * (x - 16) + (y - 12) * (y - 12) <= 100; };
  const auto lit = [](int x, int y) { return 0.46f - 0.004f * float(std::abs(x - 16) + std::abs(y - 12)); };
  const std::string light = floats("light.fit", [&](int x, int y) { return inside(x, y) ? 0.1f * lit(x, y) : 0.0005f; });
  std::vector<float> circle;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (inside(x, y)) circle.push_back(lit(x, y));
    }
  }
  std::nth_element(circle.begin(), circle.begin() + long(circle.size() / 2), circle.end());
  const float level = circle[circle.size() / 2];
  const std::string outside = std::to_string(size_t(kW) * kH - circle.size());
  for (const float mask : {0.0f, std::numeric_limits<float>::quiet_NaN(), -0.002f, 1e-6f}) {
    SCOPED_TRACE(mask);
    const std::string flat = floats("flat.fit", [&](int x, int y) { return inside(x, y) ? lit(x, y) : mask; });
    test::LogCapture log;
    ASSERT_EQ(test::errorOf([&] { calibration_.prepare(sequence({light}), sequence({flat}), nullptr, nullptr, nullptr); }),
              "(no error)");
    EXPECT_EQ(log.count("[calibration] master flat has " + outside + " of 768 pixels without a usable value"), 1)
        << log.text();
    const std::vector<float> got = calibrated(light);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const float v = got[(size_t(y) * kW + x) * 4];
        if (inside(x, y)) {
          EXPECT_NEAR(v, 0.1f * level, 1e-6f) << x << ", " << y;
        } else {
          EXPECT_TRUE(std::isnan(v)) << x << ", " << y << ": " << v;
        }
      }
    }
  }
}

// What of one flat frame has no light, by that frame's own levels, is left out of the
// master, with a warning: ten zero rows in one flat of three (a readout cut short) were
// averaged in without a word, and lights came out 19-34 % too bright there. Each color
// is judged by its own level (a blue a tenth of the green is light); vignetting-like
// values are averaged in.
TEST_F(FrameCalibrationMastersTest, FlatFrameValuesWithoutLightAreLeftOutOfTheMaster) {
  const float levels[3] = {0.3f, 0.6f, 0.06f};  // red, green, blue of a halogen lamp
  const auto color = [](int x, int y) { return x % 2 == 0 && y % 2 == 0 ? 0 : (x % 2 == 1 && y % 2 == 1 ? 2 : 1); };
  const std::string light = floats("light.fit", [](int, int) { return 0.1f; }, true);
  // The share of its color's level the cut rows of the second flat keep.
  for (const float share : {0.0f, 1e-6f, 1 / 30000.0f, 0.005f, 0.02f, 0.05f, 0.25f}) {
    SCOPED_TRACE(share);
    const bool leftOut = share < 0.01f;
    const auto flat = [&](int k) {
      return floats("flat" + std::to_string(k) + ".fit", [&](int x, int y) {
        const bool cut = k == 1 && y >= 10 && y < 20;
        return levels[color(x, y)] * (cut ? share : 1.0f);
      }, true);
    };
    test::LogCapture log;
    ASSERT_TRUE(calibration_.prepare(sequence({light}), sequence({flat(0), flat(1), flat(2)}), nullptr, nullptr,
                                     nullptr));
    EXPECT_EQ(log.count("[calibration] 1 of 3 flat frames have pixels without light, left out of the master there; "
                        "most in frame 2: " + std::to_string(10 * kW) + " of 768 pixels"),
              leftOut ? 1 : 0)
        << log.text();
    const std::vector<float> master = test::readBack(*calibration_.flatMaster());
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const bool cut = y >= 10 && y < 20;
        const float want = levels[color(x, y)] * (cut && !leftOut ? (2 + share) / 3 : 1.0f);
        ASSERT_NEAR(master[(size_t(y) * kW + x) * 4], want, 1e-6f * want) << x << ", " << y;
      }
    }
  }
}

TEST_F(FrameCalibrationMastersTest, Refusals) {
  const std::string light = mosaic("light.fit", lightLevel, 1);
  const std::vector<std::string> darks = frames("dark", darkLevel, 2, 2);
  struct Case {
    std::vector<std::string> lights, flats, darks;
    const char* error;
  };
  const Case cases[] = {
      {{light}, {}, {mosaic("small.fit", darkLevel, 3, kW - 2, kH)}, "dark frame 1 has size 30x24, expected 32x24"},
      {{light}, {mosaic("grbg.fit", flatLevel, 4, kW, kH, "'GRBG'")}, {}, "flat frame 1 has incompatible CFA phase"},
      {{light}, {mosaic("zero.fit", zeroGreen, 5)}, {}, "master flat normalization failed"},
      {{broken()}, {}, darks, "no readable light frame"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::errorOf([&] {
                calibration_.prepare(sequence(c.lights), c.flats.empty() ? nullptr : sequence(c.flats),
                                     c.darks.empty() ? nullptr : sequence(c.darks), nullptr, nullptr);
              }),
              c.error);
  }
  EXPECT_TRUE(calibration_.prepare(sequence({light}), nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(calibration_.cache().hasDark);
}

// Grey masters for color lights, or color ones for grey lights, are refused: applied,
// they would tint grey lights or wash out color ones.
TEST_F(FrameCalibrationMastersTest, GreyAndColorFramesDoNotMix) {
  const auto frame = [&](const std::string& name, int planes) {
    const fs::path path = dir_.path() / name;
    test::writeFitsFile(path, test::imageCards(8, kW, kH, planes), std::string(size_t(kW) * kH * std::max(planes, 1), 'd'));
    return path.string();
  };
  const std::string grey = frame("grey.fit", 0), color = frame("color.fit", 3);
  struct Case {
    std::string light, flat, dark;
    const char* error;
  };
  const Case cases[] = {
      {grey, color, "", "flat frame 1 has 3 planes, expected 1 plane"},
      {grey, "", color, "dark frame 1 has 3 planes, expected 1 plane"},
      {color, grey, "", "flat frame 1 has 1 plane, expected 3 planes"},
      {color, "", grey, "dark frame 1 has 1 plane, expected 3 planes"},
      {grey, grey, grey, "(no error)"},
      {color, color, color, "(no error)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::errorOf([&] {
                calibration_.prepare(sequence({c.light}), c.flat.empty() ? nullptr : sequence({c.flat}),
                                     c.dark.empty() ? nullptr : sequence({c.dark}), nullptr, nullptr);
              }),
              c.error)
        << c.light << " " << c.flat << " " << c.dark;
  }
}

// Pixels masked as NaN (or zero, for a flat) in every frame of a master stay holes in
// the master, and the lights get no data there; a pixel that one frame masks takes the
// others' value. The pixels without data are logged, and a dark without any finite
// value is refused: it left the lights uncalibrated for dark, without a word.
TEST_F(FrameCalibrationMastersTest, MaskedPixelsGiveNoDataAndAllNaNDarksAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::string light = floats("light.fit", [](int x, int) { return 0.2f + 0.001f * x; });
  const std::vector<std::string> darks = {
      floats("darkA.fit", [&](int x, int y) { return y == 3 || (y == 5 && x < 10) ? nan : 0.02f + 0.0001f * y; }),
      floats("darkB.fit", [&](int x, int y) { return y == 3 || x == 7 ? nan : 0.03f; })};
  const std::vector<std::string> flats = {
      floats("flatA.fit", [&](int x, int y) { return y == 10 ? nan : x == 2 && y == 2 ? 0.0f : 0.5f; }),
      floats("flatB.fit", [&](int x, int y) { return y == 10 ? nan : x == 2 && y == 2 ? 0.0f : 0.7f; })};
  test::LogCapture log;
  ASSERT_TRUE(calibration_.prepare(sequence({light}), sequence(flats), sequence(darks), nullptr, nullptr));
  EXPECT_EQ(log.count("[calibration] master dark has 33 of 768 pixels without a usable value"), 1) << log.text();
  EXPECT_EQ(log.count("[calibration] master flat has 33 of 768 pixels without a usable value"), 1) << log.text();

  const std::vector<float> got = calibrated(light);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const float v = got[(size_t(y) * kW + x) * 4];
      const bool darkHole = y == 3 || (y == 5 && x == 7), flatHole = y == 10 || (x == 2 && y == 2);
      if (darkHole || flatHole) {
        EXPECT_TRUE(std::isnan(v)) << x << ", " << y << ": " << v;
        continue;
      }
      const float a = 0.02f + 0.0001f * y, b = 0.03f;
      const float dark = y == 5 && x < 10 ? b : x == 7 ? a : (a + b) / 2;
      EXPECT_NEAR(v, 0.2f + 0.001f * x - dark, 1e-6f) << x << ", " << y;  // the flat is even: level 0.6
    }
  }

  const std::string allNaN = floats("nan.fit", [&](int, int) { return nan; });
  const auto prepare = [&](const std::vector<std::string>& flatFiles, const std::vector<std::string>& darkFiles) {
    return test::errorOf([&] {
      calibration_.prepare(sequence({light}), flatFiles.empty() ? nullptr : sequence(flatFiles),
                           darkFiles.empty() ? nullptr : sequence(darkFiles), nullptr, nullptr);
    });
  };
  EXPECT_EQ(prepare({}, {allNaN, allNaN}), "master dark has no finite values");
  EXPECT_EQ(prepare({allNaN}, {}), "master flat normalization failed");  // refused as before
}

TEST_F(FrameCalibrationMastersTest, ThirdReadableLightSetsTheLayout) {
  const std::vector<std::string> lights = {broken("a.fit"), broken("b.fit"),
                                           mosaic("light.fit", lightLevel, 1, kW, kH - 2)};
  const std::vector<std::string> darks = frames("dark", darkLevel, 1, 2);
  EXPECT_EQ(test::errorOf([&] { calibration_.prepare(sequence(lights), nullptr, sequence(darks), nullptr, nullptr); }),
            "dark frame 1 has size 32x24, expected 32x22");
}

TEST_F(FrameCalibrationMastersTest, CancelInTheFlatRefinePassKeepsTheDark) {
  const std::string light = mosaic("light.fit", lightLevel, 1);
  std::atomic<bool> cancel{false};
  const bool done = calibration_.prepare(sequence({light}), sequence(frames("flat", flatLevel, 2, 3)),
                                         sequence(frames("dark", darkLevel, 2, 5)), &cancel,
                                         [&](bool dark, int doneFrames, int) {
                                           if (!dark && doneFrames == 3) cancel = true;  // refine, second frame
                                         });
  EXPECT_FALSE(done);
  EXPECT_TRUE(calibration_.darkMaster());
  EXPECT_FALSE(calibration_.flatMaster());
  EXPECT_TRUE(calibration_.cache().hasDark);
  EXPECT_FALSE(calibration_.cache().hasFlat);
}

}  // namespace
}  // namespace kelvo

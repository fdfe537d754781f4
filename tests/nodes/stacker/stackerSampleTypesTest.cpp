// Lights of one camera saved in two sample types, cut from the Hubble exposure: 16-bit
// integers load in 0-1, 32-bit integers and floats keep the camera's 0-65535. Frames of
// the scale most lights have stack; the others are left out with their reason, as are
// darks of the other scale. A flat's scale does not matter: it divides by its shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fileIO/valueScale.h"
#include "fitsFile.h"
#include "gpuTestHelpers.h"
#include "hubbleLights.h"
#include "logCapture.h"
#include "requireInput.h"
#include "stackerScene.h"
#include "ui/theme.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

constexpr int kSide = test::kHubbleSide;

class StackerSampleTypesTest : public test::StackerJobsTest {
protected:
  // The scale a light of this sample type loads in.
  static ValueScale scaleOf(const std::string& type) {
    return type == "u16" || type == "f32unit" ? ValueScale::Unit : ValueScale::Camera;
  }

  // The values as a 16-bit camera counts them (0-65535), saved as "u16" (BZERO 32768),
  // "i32", "f32", or "f32unit" (the counts over 65535).
  std::string writeFrame(const std::string& name, const std::vector<float>& values, const std::string& type) {
    std::vector<int16_t> u16;
    std::vector<int32_t> i32;
    std::vector<float> f32;
    for (const float v : values) {
      const double counts = std::round(std::clamp(double(v), 0.0, 1.0) * 65535);
      u16.push_back(int16_t(counts - 32768));
      i32.push_back(int32_t(counts));
      f32.push_back(float(type == "f32unit" ? counts / 65535 : counts));
    }
    std::vector<std::string> cards = {test::fitsCard("ROWORDER", "'TOP-DOWN'")};
    if (type == "u16") cards.push_back(test::fitsCard("BZERO", "32768"));
    const int bitpix = type == "u16" ? 16 : type == "i32" ? 32 : -32;
    const std::string data = type == "u16" ? test::bigEndian(u16) : type == "i32" ? test::bigEndian(i32) : test::bigEndian(f32);
    const fs::path path = dir.path() / name;
    test::writeFitsFile(path, test::imageCards(bitpix, kSide, kSide, 0, cards), data);
    return path.string();
  }

  // Lights k of `count`, light k saved as types[k % types.size()].
  bool writeLights(int count, const std::vector<std::string>& types) {
    std::vector<std::vector<float>> values;
    if (!test::hubbleLights(count, [](int, float v, float, float) { return v; }, values)) return false;
    lights.clear();
    for (int k = 0; k < count; ++k) {
      const std::string& type = types[size_t(k) % types.size()];
      lights.push_back(writeFrame("light" + std::to_string(k) + "_" + type + ".fit", values[size_t(k)], type));
    }
    return true;
  }

  // Three darks bias-subtracted elsewhere, in camera units: 0.3 +- 0.4 with hot pixels.
  void writeNearZeroDarks() {
    std::mt19937 random(6);
    std::normal_distribution<float> noise(0.0f, 0.4f);
    darks.clear();
    for (int k = 0; k < 3; ++k) {
      std::vector<float> dark(size_t(kSide) * kSide);
      for (float& v : dark) v = 0.3f + noise(random);
      for (int i = 0; i < 100; ++i) dark[(size_t(i) * 7919) % dark.size()] = 300.0f + float(i * 17);
      const fs::path path = dir.path() / ("dark" + std::to_string(k) + "_near_zero.fit");
      test::writeFitsFile(path, test::imageCards(-32, kSide, kSide, 0, {test::fitsCard("ROWORDER", "'TOP-DOWN'")}),
                          test::bigEndian(dark));
      darks.push_back(path.string());
    }
  }

  // Three darks of 0.01 and three flats of 0.4 dimmed by a fifth towards the corners.
  void writeMasters(const std::string& darkType, const std::string& flatType) {
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.0005f);
    darks.clear();
    flats.clear();
    for (int k = 0; k < 3; ++k) {
      std::vector<float> dark, flat;
      for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
          const float c = kSide / 2.0f, r2 = (float(x - c) * (x - c) + (y - c) * (y - c)) / (2 * c * c);
          dark.push_back(0.01f + noise(random));
          flat.push_back(0.4f * (1 - 0.2f * r2) + noise(random));
        }
      }
      darks.push_back(writeFrame("dark" + std::to_string(k) + "_" + darkType + ".fit", dark, darkType));
      flats.push_back(writeFrame("flat" + std::to_string(k) + "_" + flatType + ".fit", flat, flatType));
    }
  }
};

// Four lights in 16-bit integers and four in floats of the same counts once stacked
// into a corrupted image as 8 of 8 (pixels from -9 to 130, 1.8 times the noise); one
// 32-bit integer frame among 16-bit ones was left out as "background 2570.29 > 100.00".
TEST_F(StackerSampleTypesTest, LightsOfTheOtherScaleAreLeftOut) {
  struct Case {
    const char* name;
    std::vector<std::string> types;  // of the lights in turn
    ValueScale scale;                // the lights' settled scale
    bool integrate;
  };
  const Case cases[] = {
      {"16-bit and float counts", {"u16", "f32"}, ValueScale::Unit, true},
      {"float counts first and most", {"f32", "u16", "f32"}, ValueScale::Camera, true},
      {"one 32-bit integer frame", {"u16", "u16", "u16", "i32", "u16", "u16", "u16", "u16"}, ValueScale::Unit, false},
      {"16-bit and float 0-1", {"u16", "f32unit"}, ValueScale::Unit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    REQUIRE_INPUT(writeLights(test::kFrames, c.types), "test data missing");
    NodeDSOStacker& stacker = makeNode();
    link(0, lights);
    test::LogCapture log;
    registerAndWait(stacker);
    ASSERT_TRUE(stacker.registered()) << log.text();
    const ValueScale other = c.scale == ValueScale::Unit ? ValueScale::Camera : ValueScale::Unit;
    const std::string reason = "sequence value scale mismatch (" + valueScaleText(other) + ") expected (" +
                               valueScaleText(c.scale) + ")";
    int kept = 0;
    {
      const std::lock_guard lock(stacker.mutex());
      const DsoRegister& book = stacker.frameRegister();
      for (int k = 0; k < test::kFrames; ++k) {
        const FrameRecord* record = book.record(k);
        ASSERT_TRUE(record) << k;
        const bool same = scaleOf(c.types[size_t(k) % c.types.size()]) == c.scale;
        kept += same ? 1 : 0;
        EXPECT_EQ(record->loadFailed, !same) << k;
        EXPECT_EQ(record->loadError, same ? "" : reason) << k;
      }
    }
    EXPECT_EQ(stacker.usableCount(), kept) << log.text();
    // Red in the strip, with the reason.
    const std::vector<vec4> colors = stacker.frameColors(test::kFrames);
    const std::vector<NodeDSOStacker::FrameSample> samples = stacker.frameSamples(test::kFrames);
    for (int k = 0; k < test::kFrames; ++k) {
      if (scaleOf(c.types[size_t(k) % c.types.size()]) == c.scale) continue;
      EXPECT_EQ(colors[size_t(k)].x, ui::kFrameFailedColor.x) << k;
      EXPECT_EQ(samples[size_t(k)].error, reason) << k;
    }
    if (c.integrate) {
      integrateAndWait(stacker);
      ASSERT_TRUE(stacker.stack()) << log.text();
      EXPECT_EQ(log.count("[stacker] integrate loaded " + std::to_string(kept) + " frame files"), 1) << log.text();
      // The stack keeps its lights' scale, for the display, Stretch and the export.
      stacker.evaluate();
      EXPECT_EQ(stacker.output(0).frame.scale, c.scale);
      const float top = c.scale == ValueScale::Unit ? 1 : 65535;
      const std::vector<float> pixels = stackPixels(stacker);
      const auto outside = std::count_if(pixels.begin(), pixels.end(),
                                         [top](float v) { return !(v >= -0.05f * top && v <= 1.05f * top); });
      EXPECT_EQ(outside, 0);
    }
    node.reset();
  }
}

// Darks in camera units under 16-bit lights left every light without stars ("no stars
// detected"), also darks bias-subtracted elsewhere, whose values lie near zero but for
// their hot pixels: Register now stops and names the darks' scale, also when masters
// made for lights of the other scale were kept. Flats in camera units give the stack
// of 16-bit flats.
TEST_F(StackerSampleTypesTest, DarksOfTheOtherScaleStopRegister) {
  REQUIRE_INPUT(writeLights(4, {"u16"}), "test data missing");
  const std::vector<std::string> counted = lights;
  NodeDSOStacker& stacker = makeNode();
  test::LogCapture log;
  for (const bool nearZero : {false, true}) {
    if (nearZero) {
      writeNearZeroDarks();
    } else {
      writeMasters("f32", "u16");
    }
    link(0, counted);
    link(1, flats);
    link(2, darks);
    registerAndWait(stacker);
    EXPECT_FALSE(stacker.registered());
    EXPECT_EQ(stacker.registerFailure(), "dark frame 1 has values in camera units, expected values in 0-1")
        << nearZero << log.text();
  }

  std::vector<float> stacks[2];
  for (const char* flatType : {"u16", "f32"}) {
    writeMasters("u16", flatType);
    link(1, flats);
    link(2, darks);
    registerAndWait(stacker);
    ASSERT_TRUE(stacker.registered()) << log.text();
    EXPECT_EQ(stacker.usableCount(), 4);
    integrateAndWait(stacker);
    ASSERT_TRUE(stacker.stack()) << log.text();
    stacks[std::string(flatType) == "f32"] = stackPixels(stacker);
  }
  ASSERT_EQ(stacks[0].size(), stacks[1].size());
  float largest = 0;
  for (size_t i = 0; i < stacks[0].size(); ++i) largest = std::max(largest, std::abs(stacks[0][i] - stacks[1][i]));
  // Rounding apart: a fortieth of the stack's noise.
  EXPECT_LT(largest, 1e-4f);

  // The same lights as float counts: the masters kept for 16-bit lights are made again,
  // and the 16-bit darks do not fit them.
  REQUIRE_INPUT(writeLights(4, {"f32"}), "test data missing");
  link(0, lights);
  registerAndWait(stacker);
  EXPECT_EQ(log.count("[stacker] calibration for lights of values in 0-1 does not match lights of values in camera units"), 1)
      << log.text();
  EXPECT_FALSE(stacker.registered());
  EXPECT_EQ(stacker.registerFailure(), "dark frame 1 has values in 0-1, expected values in camera units");
}

}  // namespace
}  // namespace kelvo

// kelvo-probe preview: what the display's Auto shows of a file, as a 16-bit PNG of the
// toned values, with the tone and the measurement it came from.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "fileIO/fitsWriter.h"
#include "fileIO/pngFile.h"
#include "noisySky.h"
#include "runProbe.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// A sky doubling from left to right: its median below a third of the display, its
// variation over the frame (not its pixel noise) setting how far the black point keeps
// below it, and the PNG holding the toned values the median was taken of.
TEST(PreviewProbeTest, WritesTheDisplaysToneOfAGradient) {
  test::TempDir dir;
  test::NoisySky sky{"gradient", 0.05f, 0.05f, 0.05f, 0.002f};
  sky.gradient = 1;
  const int w = 256, h = 192;
  const fs::path fits = dir.path() / "gradient.fits";
  writeFits(fits.string(), w, h, test::noisySky(sky, 3, w, h), FrameAstrometry{}, nullptr, nullptr);
  const fs::path png = dir.path() / "shown.png";
  const test::ProbeOutput run = test::runProbe("preview '" + fits.string() + "' -o '" + png.string() + "' --json");
  ASSERT_EQ(run.code, 0) << run.text;
  const json::value result = test::parseProbeJson(run.text);
  EXPECT_TRUE(result("toned").as_bool());
  const json::value& background = result("background");
  EXPECT_GT(background("variation").as_double(), background("noise").as_double());
  EXPECT_NEAR(background("toneSpread").as_double() / background("variation").as_double(), 2, 1e-6);
  EXPECT_LT(result("tone")("blackPoint").as_double(), background("level").as_double());
  const double median = result("greyMedian").as_double();
  EXPECT_GE(median, 0.1);
  EXPECT_LE(median, 0.35);
  EXPECT_LE(result("saturated").as_double(), 0.03);

  const PngImage image = readPNG(png.string());
  ASSERT_EQ(image.width, w);
  ASSERT_EQ(image.height, h);
  ASSERT_EQ(image.channels, 3);
  ASSERT_EQ(image.bitDepth, 16);
  std::vector<float> grey(size_t(w) * h * 4);
  for (size_t p = 0; p < size_t(w) * h; ++p) {
    for (int c = 0; c < 3; ++c) {
      uint16_t code;
      std::memcpy(&code, &image.pixels[(p * 3 + c) * 2], 2);
      grey[p * 4 + c] = code / 65535.0f;
    }
  }
  EXPECT_NEAR(test::greyMedian(grey), median, 1e-4);
}

}  // namespace
}  // namespace kelvo

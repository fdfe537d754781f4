// kelvo-probe stretch: the Image and Stretch nodes from a file to a PNG, with and
// without the automatic fit, and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "aduCopy.h"
#include "common/json.h"
#include "fileIO/fitsWriter.h"
#include "fileIO/pngFile.h"
#include "requireInput.h"
#include "noisySky.h"
#include "runProbe.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// A real frame, 256 x 256 as the fit test checks, found under the test data root. Tests that need
// it go no further when it is absent.
const fs::path kU16Fits = "python3-astroquery/usr/lib/python3/dist-packages/astroquery/astrometry_net/tests/data/"
                          "thumbnail-image.fit";

// A new Stretch node is the identity: the PNG holds the file's values, rounded.
TEST(StretchProbeTest, WritesTheStretchedImageAsPng) {
  test::TempDir dir;
  const int w = 32, h = 16;
  // Each channel repeats with a different period (97, 89, 83 floats), so the channels differ.
  // Every value lies in [0, 1], and alpha is 1.
  std::vector<float> rgba(size_t(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = float(i % 97) / 96;
    rgba[i + 1] = float(i % 89) / 88;
    rgba[i + 2] = float(i % 83) / 82;
    rgba[i + 3] = 1;
  }
  const fs::path fits = dir.path() / "ramp.fits";
  writeFits(fits.string(), w, h, rgba, FrameAstrometry{}, nullptr, nullptr);
  const fs::path png = dir.path() / "out.png";
  // Without --mode or --auto the node keeps its new settings: MTF, not fitted.
  const test::ProbeOutput run = test::runProbe("stretch '" + fits.string() + "' -o '" + png.string() + "'");
  ASSERT_EQ(run.code, 0) << run.text;
  const json::value result = test::parseProbeJson(run.text);
  EXPECT_FALSE(result("fitted").as_bool());
  EXPECT_EQ(result("settings")("mode").as_string(), "mtf");
  EXPECT_EQ(result("width").as_int(), w);

  const PngImage image = readPNG(png.string());
  ASSERT_EQ(image.width, w);
  ASSERT_EQ(image.height, h);
  ASSERT_EQ(image.channels, 3);
  // The identity output is 8-bit RGB with the alpha dropped.
  ASSERT_EQ(image.bitDepth, 8);
  for (size_t p = 0; p < size_t(w) * h; ++p)
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(image.pixels[p * 3 + c], std::lround(rgba[p * 4 + c] * 255)) << "pixel " << p << " channel " << c;
}

TEST(StretchProbeTest, FitsEachCurveToARealFrame) {
  const fs::path fits = test::testDataFile(kU16Fits);
  REQUIRE_INPUT(fs::exists(fits), fits << " missing");
  test::TempDir dir;
  // Each curve is fitted by --auto on the same frame and written to its own PNG.
  for (const char* mode : {"mtf", "asinh", "ghs"}) {
    SCOPED_TRACE(mode);
    const fs::path png = dir.path() / (std::string(mode) + ".png");
    const test::ProbeOutput run =
        test::runProbe("stretch '" + fits.string() + "' --mode " + mode + " --auto -o '" + png.string() + "'");
    ASSERT_EQ(run.code, 0) << run.text;
    const json::value result = test::parseProbeJson(run.text);
    EXPECT_TRUE(result("fitted").as_bool());
    EXPECT_EQ(result("settings")("mode").as_string(), mode);
    EXPECT_GT(result("settings")(mode)("black").as_double(), 0.0);  // moved up to the sky
    // Each step of the run reports its time, and the times are non-negative.
    for (const char* step : {"load", "auto", "stretch", "save"})
      EXPECT_GE(result("seconds")(step).as_double(), 0.0) << step;
    const PngImage image = readPNG(png.string());
    EXPECT_EQ(image.width, 256);
    EXPECT_EQ(image.height, 256);
  }
}

// The median of the first channel of an 8-bit PNG, in [0, 1].
float firstChannelMedian(const PngImage& image) {
  // Steps by the channel count, so only the first byte of each pixel is read. This assumes 8 bits
  // per channel.
  std::vector<uint8_t> values;
  for (size_t i = 0; i < image.pixels.size(); i += size_t(image.channels)) values.push_back(image.pixels[i]);
  // A partial sort puts the middle value in place. For an even count it takes the upper of the two
  // middle values.
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2] / 255.0f;
}

// MTF Auto on frames in ADU (a synthetic float sky of 290 with saturated stars, and a
// real frame's sky as float and 32-bit FITS): the sky comes out at a quarter, not white.
TEST(StretchProbeTest, MtfAutoBringsTheSkyOfAnAduFrameToAQuarter) {
  test::TempDir dir;
  std::vector<fs::path> files;
  const fs::path synthetic = dir.path() / "sky-adu.fits";
  // A float sky in ADU with saturated stars, from the noisy sky helper.
  writeFits(synthetic.string(), test::kSkyWidth, test::kSkyHeight,
            test::noisySky({"float ADU", 0.0044f, 0.0044f, 0.0044f, 1.5e-4f, 0, 65535}, 2), FrameAstrometry{},
            nullptr, nullptr);
  files.push_back(synthetic);
  const fs::path real = test::testDataFile(kU16Fits);
  REQUIRE_INPUT(fs::exists(real), real << " missing");
  // Two ADU copies of the real frame, one as float (BITPIX -32) and one as 32-bit integers, so
  // both readers get tested.
  for (const int bitpix : {-32, 32}) files.push_back(test::aduCopy(real, bitpix, dir.path()));
  for (const fs::path& fits : files) {
    SCOPED_TRACE(fits.filename().string());
    // One PNG path serves every file and is overwritten on each pass.
    const fs::path png = dir.path() / "mtf.png";
    const test::ProbeOutput run =
        test::runProbe("stretch '" + fits.string() + "' --mode mtf --auto -o '" + png.string() + "'");
    ASSERT_EQ(run.code, 0) << run.text;
    const json::value mtf = test::parseProbeJson(run.text)("settings")("mtf");
    EXPECT_LT(mtf("black").as_double(), mtf("white").as_double());
    // MTF Auto must put the sky near a quarter of full scale, within 0.03, whatever the frame's
    // units.
    EXPECT_NEAR(firstChannelMedian(readPNG(png.string())), 0.25f, 0.03f);
  }
}

TEST(StretchProbeTest, RefusesWhatItCannotDo) {
  test::TempDir dir;
  const std::string out = " -o '" + (dir.path() / "x.png").string() + "'";
  // An unknown mode gives code 2 before any file is opened.
  EXPECT_EQ(test::runProbe("stretch a.fits --mode lrgb" + out + " 2>/dev/null").code, 2);
  EXPECT_EQ(test::runProbe("stretch a.fits 2>/dev/null").code, 2);  // no output
  const test::ProbeOutput missing =
      test::runProbe("stretch '" + (dir.path() / "missing.fits").string() + "'" + out + " 2>&1");
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.text.find("missing.fits"), std::string::npos) << missing.text;
  // A failed load must leave no PNG behind.
  EXPECT_FALSE(fs::exists(dir.path() / "x.png"));
}

}  // namespace
}  // namespace kelvo

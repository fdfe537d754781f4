// kelvo-probe flow: a real FITS frame through Image, Background, Stretch and a
// Transform crop, written as a PNG of the crop's size with a flat, stretched sky.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json.h"
#include "fileIO/pngFile.h"
#include "requireInput.h"
#include "runProbe.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

const fs::path kThumbnail =
    "python3-astroquery/usr/lib/python3/dist-packages/astroquery/astrometry_net/tests/data/thumbnail-image.fit";

TEST(FlowProbeTest, FrameThroughBackgroundStretchAndCrop) {
  const fs::path file = test::testDataFile(kThumbnail);
  REQUIRE_INPUT(fs::exists(file), "test data missing");
  test::TempDir dir;
  const fs::path png = dir.path() / "flow.png";

  // 256 x 256 cropped to (0.25, 0.1)-(0.75, 0.9): columns 64..192, rows 26..230.
  const test::ProbeOutput out =
      test::runProbe("flow '" + file.string() + "' '" + png.string() + "' 0.25 0.1 0.75 0.9 2>/dev/null");
  ASSERT_EQ(out.code, 0) << out.text;
  const json::value result = test::parseProbeJson(out.text);
  EXPECT_EQ(result("input")("width").as_int(), 256);
  EXPECT_EQ(result("width").as_int(), 128);
  EXPECT_EQ(result("height").as_int(), 204);
  const PngImage written = readPNG(png.string());
  EXPECT_EQ(written.width, 128);
  EXPECT_EQ(written.height, 204);
  EXPECT_EQ(written.channels, 3);

  // The sky kept its level through Background (near 2773 of 65535) and went through
  // the fitted curve, which lifts it to a quarter. So quiet a sky (2.3 of 65535) takes
  // a steep curve, on which a tenth of the pixel noise moves a block by 0.01: the
  // blocks spread 0.22 without Background, less with it.
  EXPECT_NEAR(result("skyLinear").as_double(), 2773.0 / 65535, 5.0 / 65535);
  EXPECT_NEAR(result("skyStretched").as_double(), 0.25, 0.03);
  EXPECT_NEAR(result("median").as_double(), result("skyStretched").as_double(), 0.03);
  EXPECT_LT(result("blockSpread").as_double(), 0.18);
}

TEST(FlowProbeTest, BadArgumentsAndFiles) {
  EXPECT_EQ(test::runProbe("flow only-one 2>/dev/null").code, 2);
  test::TempDir dir;
  const test::ProbeOutput missing =
      test::runProbe("flow /nonexistent/frame.fits '" + (dir.path() / "x.png").string() + "' 2>&1");
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.text.find("failed to open"), std::string::npos) << missing.text;
  EXPECT_FALSE(fs::exists(dir.path() / "x.png"));
}

}  // namespace
}  // namespace kelvo

/*
 * Writes small 16-bit FITS files into a temporary folder and runs the probe's picture and load
 * commands on them, checking the reported size, timings, label, Bayer pattern, exposure and
 * channel means. The picture run gets XDG folders inside the temporary directory, so the
 * application's settings never touch the user's own. The load run is repeated with raw to compare
 * the colour frame with its CFA form.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "fitsFile.h"
#include "runProbe.h"
#include "testData.h"

namespace kelvo {
namespace {

json::value runJson(const std::string& arguments) {
  const test::ProbeOutput out = test::runProbe(arguments);
  EXPECT_EQ(out.code, 0) << arguments;
  return test::parseProbeJson(out.text);
}

// The start-up road headless: the application opens the file and draws its first
// picture, its settings in folders of the test's own.
TEST(FrameLoadProbeTest, PictureShowsTheFileInTheFirstFrame) {
  test::TempDir dir;
  const std::string path = (dir.path() / "sky.fits").string();
  std::vector<int16_t> samples(40 * 30);
  // i * 37 % 4000 stays below 4000, so every value fits in int16_t.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 37 % 4000);
  test::writeFitsFile(path, test::imageCards(16, 40, 30), test::bigEndian(samples));
  // The variables are passed as an environment prefix ahead of the probe command, pointing data,
  // config and cache into the test's folder.
  const std::string folders = "XDG_DATA_HOME='" + (dir.path() / "data").string() + "' XDG_CONFIG_HOME='" +
                              (dir.path() / "config").string() + "' XDG_CACHE_HOME='" +
                              (dir.path() / "cache").string() + "' ";
  const test::ProbeOutput out = test::runProbe("picture '" + path + "'", folders);
  ASSERT_EQ(out.code, 0) << out.text;
  const json::value report = test::parseProbeJson(out.text);
  EXPECT_EQ(report("width").as_int(), 40);
  EXPECT_EQ(report("height").as_int(), 30);
  // The picture's time must not come before the application's start-up time.
  EXPECT_GE(report("seconds")("picture").as_double(), report("seconds")("application").as_double());
}

TEST(FrameLoadProbeTest, PrintsTheLoadedFrame) {
  test::TempDir dir;
  const std::string path = (dir.path() / "light.fits").string();
  std::vector<int16_t> samples(8 * 6);
  // Alternating 100 and 200 gives a raw mean of 150 counts.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i % 2 ? 200 : 100);
  test::writeFitsFile(path,
                      test::imageCards(16, 8, 6, 0,
                                       {test::fitsCard("BAYERPAT", "'RGGB'"),
                                        test::fitsCard("EXPTIME", "30")}),
                      test::bigEndian(samples));

  // Binding a const reference to the returned temporary keeps it alive for the rest of the test.
  const json::value& color = runJson("load '" + path + "'");
  EXPECT_EQ(color("width").as_int(), 8);
  EXPECT_EQ(color("height").as_int(), 6);
  // Without raw the frame is debayered: the label names rcd, cfa is false and three channel means
  // are reported.
  EXPECT_EQ(color("label").as_string(), "light.fits  8x6  rcd rggb");
  EXPECT_FALSE(color("cfa").as_bool());
  EXPECT_EQ(color("bayer")("pattern").as_string(), "rggb");
  EXPECT_EQ(color("bayer")("phase")[1].as_int(), 1);
  EXPECT_EQ(color("astrometry")("exposure").as_double(), 30.0);
  EXPECT_EQ(color("means").array().size(), 3u);

  const json::value& raw = runJson("load '" + path + "' raw");
  EXPECT_TRUE(raw("cfa").as_bool());
  EXPECT_EQ(raw("label").as_string(), "light.fits  8x6  cfa rggb");
  // The single CFA mean is the 150-count average scaled by 1/65535.
  EXPECT_NEAR(raw("means")[0].as_double(), 150 / 65535.0, 1e-7);
}

}  // namespace
}  // namespace kelvo

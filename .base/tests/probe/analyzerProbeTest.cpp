// kelvo-probe bg and hist: a FITS frame in, its background and histogram figures as
// JSON out.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "requireInput.h"
#include "runProbe.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// The path is relative to the test-data root and is resolved by testDataFile.
const fs::path kThumbnail =
    "python3-astroquery/usr/lib/python3/dist-packages/astroquery/astrometry_net/tests/data/thumbnail-image.fit";

using test::ProbeOutput;

ProbeOutput runProbe(const std::string& arguments, bool withErrors) {
  // Shell redirection either folds stderr into the captured text, so error messages can be
  // matched, or discards it, so only stdout's JSON is parsed.
  return test::runProbe(arguments + (withErrors ? " 2>&1" : " 2>/dev/null"));
}

TEST(AnalyzerProbeTest, BackgroundAndHistogramOfAFrame) {
  const fs::path file = test::testDataFile(kThumbnail);
  REQUIRE_INPUT(fs::exists(file), "test data missing");

  // The path is single-quoted for the shell the probe command runs in.
  const ProbeOutput bg = runProbe("bg '" + file.string() + "'", false);
  ASSERT_EQ(bg.code, 0) << bg.text;
  const json::value background = test::parseProbeJson(bg.text);
  EXPECT_TRUE(background("ok").as_bool());
  EXPECT_FALSE(background("cfa").as_bool());
  EXPECT_EQ(background("cell").as_int(), 64);
  // The sky sits near 2773 of 65535.
  EXPECT_NEAR(background("level").as_double(), 2773.0 / 65535, 3.0 / 65535);
  EXPECT_GT(background("noise").as_double(), 0);

  const ProbeOutput hist = runProbe("hist '" + file.string() + "'", false);
  ASSERT_EQ(hist.code, 0) << hist.text;
  const json::value h = test::parseProbeJson(hist.text);
  const double lo = h("min").as_double();
  const double hi = h("max").as_double();
  // Percentiles must not decrease in the object's order, starting from min and ending no higher
  // than max.
  double previous = lo;
  for (const auto& [name, value] : h("percentiles").object()) {
    EXPECT_GE(value.as_double(), previous) << name;
    previous = value.as_double();
  }
  EXPECT_LE(previous, hi);
  // The refined median must match the quartile median within twice the data range divided by 1023
  // squared.
  EXPECT_NEAR(h("refinedMedian").as_double(), h("quartiles")("median").as_double(), (hi - lo) / 1023 / 1023 * 2);
}

TEST(AnalyzerProbeTest, UnreadableFileFails) {
  for (const char* command : {"bg", "hist"}) {
    // A missing file must make both commands exit with code 1 and print failed to open.
    const ProbeOutput out = runProbe(std::string(command) + " /nonexistent/frame.fits", true);
    EXPECT_EQ(out.code, 1) << command;
    EXPECT_NE(out.text.find("failed to open"), std::string::npos) << out.text;
  }
}

}  // namespace
}  // namespace kelvo

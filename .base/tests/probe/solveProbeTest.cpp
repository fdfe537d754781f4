// kelvo-probe solve: a rendered field written as FITS (rows bottom-up on disk) is
// solved against its synthetic star database; the WCS refers to the rows top first.
// Without a database folder the application's hinted solve reads the installed one.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "../astrometry/plateSolver/solverScene.h"
#include "common/json.h"
#include "runProbe.h"
#include "scopedAppData.h"

namespace kelvo {
namespace {

TEST(SolveProbeTest, PrintsTheSolutionOfAFitsFile) {
  test::TempDir dir;
  test::SceneSpec spec;
  spec.rotationDeg = 30;
  const test::Scene scene = test::makeScene(spec, dir.path());
  // The hint is 0.1° and 0.05° off the centre the test expects. The 3 matches the arcseconds per
  // pixel checked below.
  const test::ProbeOutput out = test::runProbe("solve '" + scene.fits.string() +
                                               "' 150.1 29.95 3 2 '" + scene.database.string() + "'");
  ASSERT_EQ(out.code, 0) << out.text;
  const json::value v = test::parseProbeJson(out.text);
  EXPECT_TRUE(v("solved").as_bool());
  EXPECT_EQ(v("error").as_string(), "");
  const json::value& wcs = v("wcs");
  EXPECT_EQ(wcs("width").as_int(), 1200);
  // The tolerance 1.0 / 3600 of a degree is one arcsecond.
  EXPECT_NEAR(wcs("centreRa").as_double(), 150, 1.0 / 3600);
  EXPECT_NEAR(wcs("centreDec").as_double(), 30, 1.0 / 3600);
  // The tolerance 0.003 is a tenth of a percent of the 3 arcseconds per pixel.
  EXPECT_NEAR(wcs("arcsecPerPixel").as_double(), 3, 0.003);
  // Rows top first: the truth's CD matrix, not its flipped form.
  EXPECT_NEAR(wcs("cd22").as_double(), scene.truth.cd22, 1e-7);
  EXPECT_NEAR(wcs("cd12").as_double(), scene.truth.cd12, 1e-7);
  // At least 30 stars must be confirmed against the database.
  EXPECT_GE(v("diagnostics")("verified").as_int(), 30);
  EXPECT_GT(v("diagnostics")("seconds").as_double(), 0);
  EXPECT_EQ(v("diagnostics")("database").as_string(), "d05");
}

TEST(SolveProbeTest, ReportsFailuresAndBadArguments) {
  test::TempDir dir;
  const test::Scene scene = test::makeScene({}, dir.path());
  // This passes the temporary folder itself, not the scene's database folder, so no catalogue is
  // found. The probe still prints JSON, with code 1.
  const test::ProbeOutput unsolved =
      test::runProbe("solve '" + scene.fits.string() + "' 150 30 3 5 '" + dir.path().string() + "'");
  EXPECT_EQ(unsolved.code, 1);
  const json::value v = test::parseProbeJson(unsolved.text);
  EXPECT_FALSE(v("solved").as_bool());
  EXPECT_EQ(v("error").as_string(), "No ASTAP database found");
  // A declination that is not a number, or too few arguments, gives the usage code 2.
  EXPECT_EQ(test::runProbe("solve '" + scene.fits.string() + "' 150 thirty 3 2>/dev/null").code, 2);
  EXPECT_EQ(test::runProbe("solve '" + scene.fits.string() + "' 2>/dev/null").code, 2);
  // Standard error is joined, so the open failure shows in the text.
  const test::ProbeOutput missing = test::runProbe("solve /nonexistent.fits 150 30 3 2>&1");
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.text.find("failed to open"), std::string::npos) << missing.text;
}

TEST(SolveProbeTest, WithoutFolderUsesTheInstalledDatabase) {
  test::TempDir dir;
  test::ScopedAppData appData;
  const test::Scene scene = test::makeScene({}, dir.path());
  const std::string command = "solve '" + scene.fits.string() + "' 150.2 29.9 3";
  // No folder is given and the application data holds no catalogue yet, so the solve fails and
  // names the missing installation.
  const test::ProbeOutput missing = test::runProbe(command);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(test::parseProbeJson(missing.text)("error").as_string(), "ASTAP is not installed");

  // Installs only the d05 files, the database the first test saw reported, into the application
  // data's catalogue folder. The same command then solves.
  const std::filesystem::path catalog = appData.folder() / "astap_catalog";
  std::filesystem::create_directories(catalog);
  for (const auto& entry : std::filesystem::directory_iterator(scene.database)) {
    if (entry.path().filename().string().starts_with("d05_")) {
      std::filesystem::copy_file(entry.path(), catalog / entry.path().filename());
    }
  }
  const test::ProbeOutput out = test::runProbe(command);
  ASSERT_EQ(out.code, 0) << out.text;
  const json::value v = test::parseProbeJson(out.text);
  EXPECT_NEAR(v("wcs")("centreRa").as_double(), 150, 1.0 / 3600);
  EXPECT_NEAR(v("wcs")("centreDec").as_double(), 30, 1.0 / 3600);
  EXPECT_GE(v("diagnostics")("verified").as_int(), 30);
}

}  // namespace
}  // namespace kelvo

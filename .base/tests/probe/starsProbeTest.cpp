// kelvo-probe stars: a synthetic star field written as FITS (rows bottom-up, as the
// format stores them) comes back as JSON with the stars where they were drawn and
// their sky positions through the file's WCS.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../astrometry/syntheticStars.h"
#include "astrometry/frameAstrometry.h"
#include "common/json.h"
#include "fileIO/fitsWriter.h"
#include "fitsFile.h"
#include "runProbe.h"
#include "testData.h"

namespace kelvo {
namespace {

TEST(StarsProbeTest, PrintsTheStarsWithTheirSkyPositions) {
  const int w = 160, h = 120;
  // The true stars the frame is drawn from. Each of them must come back below.
  const std::vector<test::TrueStar> truth = test::starGrid(w, h, 40, 1.5, 3);
  // A WCS with its reference at the frame's centre, (160 + 1) / 2 and (120 + 1) / 2 in FITS
  // pixels. It has 2e-4° (0.72″) per pixel, a slight turn from the off-diagonal terms, and RA
  // rising to the left.
  FrameAstrometry astrometry;
  WCSModel& wcs = astrometry.wcs;
  wcs.ok = true;
  wcs.crval1 = 210.5;
  wcs.crval2 = 54.3;
  wcs.crpix1 = 80.5;
  wcs.crpix2 = 60.5;
  wcs.cd11 = -2e-4;
  wcs.cd12 = 3e-5;
  wcs.cd21 = 3e-5;
  wcs.cd22 = 2e-4;
  test::TempDir dir;
  const std::string path = (dir.path() / "field.fits").string();
  // The WCS goes into the file's header, and the probe converts through that header, not through
  // this copy.
  writeFits(path, w, h, test::renderField(w, h, truth, 0.1f, 0.002f, 4), astrometry, nullptr,
            nullptr);

  const test::ProbeOutput out = test::runProbe("stars '" + path + "'");
  ASSERT_EQ(out.code, 0) << out.text;
  const json::value result = test::parseProbeJson(out.text);
  const json::value& r = result;
  EXPECT_EQ(r("width").as_int(), w);
  // A rendered grey field has no colour filter pattern.
  EXPECT_FALSE(r("cfa").as_bool());
  EXPECT_TRUE(r("ok").as_bool());
  const json::value::array_t& stars = r("stars").array();
  // The counts must agree, so no star is missing and none is spurious.
  ASSERT_EQ(stars.size(), truth.size());
  for (const test::TrueStar& t : truth) {
    const json::value* found = nullptr;
    for (const json::value& s : stars) {
      // A star counts as found within 0.1 pixel. If several stars qualify, the last one wins.
      if (std::hypot(s("x").as_double() - t.x, s("y").as_double() - t.y) < 0.1) found = &s;
    }
    ASSERT_NE(found, nullptr) << t.x << ", " << t.y;
    // The test applies the same WCS to the probe's own x and y. They agree only if the probe
    // counts rows top first, as the WCS was built, even though the file stores them bottom-up.
    const vec2 sky = wcs.pixelToSkyDeg((*found)("x").as_double(), (*found)("y").as_double());
    EXPECT_NEAR((*found)("ra").as_double(), sky.x, 1e-5);
    EXPECT_NEAR((*found)("dec").as_double(), sky.y, 1e-5);
    // FWHM must be within 10% of the drawn profile's.
    EXPECT_NEAR((*found)("fwhm").as_double(), t.fwhm(), 0.1 * t.fwhm());
  }

  // Without a file, nothing goes to standard output and the usage code is 2. A file that cannot be
  // read gives code 1.
  const test::ProbeOutput usage = test::runProbe("stars 2>/dev/null");
  EXPECT_EQ(usage.text, "");
  EXPECT_EQ(usage.code, 2);
  EXPECT_EQ(test::runProbe("stars '" + (dir.path() / "missing.fits").string() + "' 2>/dev/null").code, 1);
}

// A file whose ROWORDER says its rows are stored top first is read as stored: its
// WCS already counts the rows as the detector sees them.
TEST(StarsProbeTest, TopDownRowsKeepTheirWcs) {
  const int w = 96, h = 64;
  const std::vector<test::TrueStar> truth = test::starGrid(w, h, 32, 1.5, 3);
  // The red plane of the rendered RGBA, four floats per pixel, serves as the single grey plane.
  const std::vector<float> rgba = test::renderField(w, h, truth, 0.1f, 0.002f, 5);
  std::vector<float> grey(size_t(w) * h);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = rgba[i * 4];
  test::TempDir dir;
  const std::string path = (dir.path() / "topdown.fits").string();
  // Writes the file by hand as 32-bit floats in FITS's big-endian byte order. ROWORDER marks the
  // rows top first, so they are not flipped on reading.
  test::writeFitsFile(path,
                      test::imageCards(-32, w, h, 0,
                                       {test::fitsCard("ROWORDER", "'TOP-DOWN'"),
                                        test::fitsCard("CRVAL1", "150.0"), test::fitsCard("CRVAL2", "2.0"),
                                        test::fitsCard("CRPIX1", "48.5"), test::fitsCard("CRPIX2", "32.5"),
                                        test::fitsCard("CD1_1", "-2E-4"), test::fitsCard("CD1_2", "0.0"),
                                        test::fitsCard("CD2_1", "0.0"), test::fitsCard("CD2_2", "2E-4")}),
                      test::bigEndian(grey));
  // The same WCS as the header cards, with the reference at the centre of 96 x 64.
  WCSModel wcs;
  wcs.ok = true;
  wcs.crval1 = 150.0;
  wcs.crval2 = 2.0;
  wcs.crpix1 = 48.5;
  wcs.crpix2 = 32.5;
  wcs.cd11 = -2e-4;
  wcs.cd22 = 2e-4;

  const test::ProbeOutput out = test::runProbe("stars '" + path + "'");
  ASSERT_EQ(out.code, 0) << out.text;
  const json::value result = test::parseProbeJson(out.text);
  const json::value::array_t& stars = result("stars").array();
  ASSERT_EQ(stars.size(), truth.size());
  // If the probe flipped these rows, y would be mirrored and each dec would miss by up to the
  // frame's height times 2e-4°.
  for (const json::value& s : stars) {
    const vec2 sky = wcs.pixelToSkyDeg(s("x").as_double(), s("y").as_double());
    EXPECT_NEAR(s("ra").as_double(), sky.x, 1e-5);
    EXPECT_NEAR(s("dec").as_double(), sky.y, 1e-5);
  }
}

}  // namespace
}  // namespace kelvo

// kelvo-probe stars: a synthetic star field written as FITS (rows bottom-up, as the
// format stores them) comes back as JSON with the stars where they were drawn and
// their sky positions through the file's WCS.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../astrometry/syntheticStars.h"
#include "astrometry/frameAstrometry.h"
#include "common/json.h"
#include "fileIO/fitsWriter.h"
#include "test_data.h"

namespace kelvo {
namespace {

// Runs kelvo-probe from beside the test binary and returns what it printed on stdout; code gets
// the exit status, or -1 when the probe did not exit normally. Redirections have to be written
// into the arguments.
std::string runProbe(const std::string& arguments, int& code) {
  const std::string probe =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kelvo-probe").string();
  std::string output;
  FILE* pipe = popen(("'" + probe + "' " + arguments).c_str(), "r");
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

TEST(StarsProbeTest, PrintsTheStarsWithTheirSkyPositions) {
  const int w = 160, h = 120;
  const std::vector<test::TrueStar> truth = test::starGrid(w, h, 40, 1.5, 3);
  FrameAstrometry astrometry;
  WCSModel& wcs = astrometry.wcs;
  // The reference pixel is at the centre of the 160 x 120 frame. The equal off-diagonal terms add
  // a small rotation and skew, so x and y each affect both RA and Dec.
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
  writeFits(path, w, h, test::renderField(w, h, truth, 0.1f, 0.002f, 4), astrometry, nullptr,
            nullptr);

  int code = -1;
  const std::string out = runProbe("stars '" + path + "'", code);
  ASSERT_EQ(code, 0) << out;
  json::value result;
  std::string error;
  ASSERT_TRUE(result.from_string(out.c_str(), &error)) << error << "\n" << out;
  const json::value& r = result;
  EXPECT_EQ(r("width").as_int(), w);
  EXPECT_FALSE(r("cfa").as_bool());
  EXPECT_TRUE(r("ok").as_bool());
  const json::value::array_t& stars = r("stars").array();
  // There must be exactly one detection for each drawn star.
  ASSERT_EQ(stars.size(), truth.size());
  for (const test::TrueStar& t : truth) {
    const json::value* found = nullptr;
    for (const json::value& s : stars) {
      // A detection matches a true star when it lies within 0.1 pixel of it; if several match, the
      // last one found is kept.
      if (std::hypot(s("x").as_double() - t.x, s("y").as_double() - t.y) < 0.1) found = &s;
    }
    ASSERT_NE(found, nullptr) << t.x << ", " << t.y;
    // The expected sky position is computed with the same WCS model from the probe's own x and y,
    // so this checks how the probe applies the file's WCS and not how precisely it detects stars.
    // The tolerance of 1e-5 degrees is about 0.036 arcseconds.
    const vec2 sky = wcs.pixelToSkyDeg((*found)("x").as_double(), (*found)("y").as_double());
    EXPECT_NEAR((*found)("ra").as_double(), sky.x, 1e-5);
    EXPECT_NEAR((*found)("dec").as_double(), sky.y, 1e-5);
    // FWHM must be within 10% of the drawn star's value.
    EXPECT_NEAR((*found)("fwhm").as_double(), t.fwhm(), 0.1 * t.fwhm());
  }

  // With no file argument the probe prints nothing on stdout and exits with 2; a file that does
  // not exist exits with 1.
  EXPECT_EQ(runProbe("stars 2>/dev/null", code), "");
  EXPECT_EQ(code, 2);
  runProbe("stars '" + (dir.path() / "missing.fits").string() + "' 2>/dev/null", code);
  EXPECT_EQ(code, 1);
}

}  // namespace
}  // namespace kelvo

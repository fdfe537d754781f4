// Star matching on the stars of real Hubble frames, against independent references:
// star lists and reference transforms come from star_lists.py (sep, scipy.ndimage,
// astroalign, astropy's WCS), run at test time.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fileIO/fitsAstrometry.h"
#include "astrometry/globalStarMatch.h"
#include "common/ifile.h"
#include "fileIO/fitsFile.h"
#include "nodes/hdr/hdrExposure.h"
#include "python.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace gsm = global_star_match;
namespace fs = std::filesystem;

const fs::path kDrizzleData = "python-drizzle-testdata/usr/share/python-drizzle/test_data";

std::vector<Star> readStars(const fs::path& path) {
  std::ifstream file(path);
  std::vector<Star> stars;
  Star s;
  while (file >> s.x >> s.y >> s.flux) stars.push_back(s);
  return stars;
}

struct Lists {
  std::vector<Star> first, second;
  std::map<std::string, mat3> transforms;  // by name
  std::vector<std::pair<vec2, vec2>> wcsPoints;
};

// Runs star_lists.py in the given mode; false when the data or Python's tools are missing.
bool makeLists(const char* mode, const test::TempDir& dir, Lists& lists) {
  const fs::path data = test::testDataFile(kDrizzleData);
  if (!fs::exists(data / "j8bt06nyq_flt.fits")) return false;
  if (!test::pythonHas({"sep", "astroalign", "scipy.ndimage", "astropy.wcs"})) return false;
  test::runPython(KELVO_SOURCE_DIR "/tests/astrometry/star_lists.py",
                  {mode, data.string(), dir.path().string()});
  lists.first = readStars(dir.path() / "a.txt");
  lists.second = readStars(dir.path() / "b.txt");
  std::ifstream reference(dir.path() / "reference.txt");
  for (std::string line; std::getline(reference, line);) {
    std::istringstream in(line);
    std::string name;
    in >> name;
    if (name == "wcs") {
      vec2 a, b;
      in >> a.x >> a.y >> b.x >> b.y;
      lists.wcsPoints.emplace_back(a, b);
    } else {
      mat3& m = lists.transforms[name];
      for (float& v : m.m) in >> v;
    }
  }
  return true;
}

// The WCS of the image in the first extension, turned to rows top first.
WCSModel extensionWcs(const fs::path& path) {
  const IFile file(path.string());
  FitsKeywords primary, extension;
  const uint64_t next = parseFitsCards(file.data(), file.size(), path.string(), primary);
  parseFitsCards(file.data() + next, file.size() - next, path.string(), extension);
  const int width = std::stoi(extension.at("NAXIS1")), height = std::stoi(extension.at("NAXIS2"));
  FrameAstrometry astrometry;
  fillAstrometry(extension, width, height, astrometry);
  astrometry.wcs.flipVertical(height);
  return astrometry.wcs;
}

float distance(vec2 a, vec2 b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

float cornerError(const mat3& found, const mat3& expected) {
  float worst = 0;
  for (vec2 c :
       {vec2{0.5f, 0.5f}, vec2{1024.5f, 0.5f}, vec2{0.5f, 1024.5f}, vec2{1024.5f, 1024.5f}}) {
    worst =
        std::max(worst, distance(gsm::applyTransform(found, c), gsm::applyTransform(expected, c)));
  }
  return worst;
}

TEST(RealFramesMatchTest, RotatedScaledCopyRecoversAppliedTransform) {
  test::TempDir dir;
  Lists lists;
  REQUIRE_INPUT(makeLists("transformed", dir, lists), "test data or python tools missing");
  ASSERT_GT(lists.first.size(), 1000u);
  ASSERT_EQ(lists.transforms.count("applied"), 1u);
  ASSERT_EQ(lists.transforms.count("astroalign"), 1u);

  const gsm::Result r = gsm::match(lists.first, lists.second, hdrMatchParams());
  ASSERT_TRUE(r.ok);
  EXPECT_GT(r.inliers, 1000);
  EXPECT_LT(r.rms, 0.5f);
  EXPECT_LT(cornerError(r.transform, lists.transforms["applied"]), 0.05f);
  EXPECT_LT(cornerError(r.transform, lists.transforms["astroalign"]), 0.05f);

  // The copy mirrored left to right is a different sky.
  std::vector<Star> mirrored = lists.second;
  for (Star& s : mirrored) s.x = 1025 - s.x;
  const gsm::Result refused = gsm::match(lists.first, mirrored, hdrMatchParams());
  EXPECT_FALSE(refused.ok);
  EXPECT_LT(refused.ratio, 0.05f);
}

// The drizzled frame has another pixel scale (about 14%) and the exposure's skew; its
// WCS and the exposure's tie both frames to the sky. Agreement to a few hundredths of
// a pixel pins the star positions to the WCS convention (1-based, top row first).
TEST(RealFramesMatchTest, DrizzledFrameAgreesWithTheWcs) {
  test::TempDir dir;
  Lists lists;
  REQUIRE_INPUT(makeLists("real", dir, lists), "test data or python tools missing");
  ASSERT_EQ(lists.wcsPoints.size(), 5u);

  const gsm::Result r = gsm::match(lists.first, lists.second, hdrMatchParams());
  ASSERT_TRUE(r.ok);
  EXPECT_GT(r.inliers, 3000);
  EXPECT_GT(r.ratio, 0.9f);
  EXPECT_LT(r.rms, 0.5f);
  for (const auto& [a, b] : lists.wcsPoints) {
    EXPECT_LT(distance(gsm::applyTransform(r.transform, a), b), 0.05f) << a.x << ", " << a.y;
  }

  // Our own WCSModel, read from the headers and turned top-down, tells the same. Its
  // angles are single precision: about a pixel at this 0.028"/px scale.
  const fs::path data = test::testDataFile(kDrizzleData);
  const WCSModel exposure = extensionWcs(data / "j8bt06nyq_flt.fits");
  const WCSModel drizzled = extensionWcs(data / "reference_square_image.fits");
  ASSERT_TRUE(exposure.ok && drizzled.ok);
  for (float y = 1; y <= 1024; y += 73) {
    for (float x = 1; x <= 1024; x += 73) {
      const vec2 q = exposure.mapPixelTo(drizzled, {x, y});
      EXPECT_LT(distance(gsm::applyTransform(r.transform, {x, y}), q), 3.0f) << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace kelvo

// Star matching on the stars of real Hubble frames, against independent references:
// star lists and reference transforms come from star_lists.py (sep, scipy.ndimage,
// astroalign, astropy's WCS), run at test time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "astrometry/globalStarMatch.h"
#include "test_data.h"

namespace kelvo {
namespace {

namespace gsm = global_star_match;
namespace fs = std::filesystem;

const fs::path kDrizzleData = "python-drizzle-testdata/usr/share/python-drizzle/test_data";

gsm::Params hdrParams() {
  gsm::Params p;
  p.brightest = 20;
  p.widerBrightest = 70;
  p.triangleTolerance = 0.002f;
  p.scaleMin = 0.9f;
  p.scaleMax = 1.1f;
  p.mutualRadius = 8;
  p.ransacThreshold = 3;
  p.minInliers = 10;
  p.minInlierRatio = 0.3f;
  return p;
}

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

// Runs star_lists.py in the given mode; false (with a message) when the data is missing.
bool makeLists(const char* mode, const test::TempDir& dir, Lists& lists) {
  const fs::path data = test::testDataFile(kDrizzleData);
  if (!fs::exists(data / "j8bt06nyq_flt.fits")) return false;
  const std::string command = std::string(test::kSystemPython) + " '" KELVO_SOURCE_DIR
                              "/tests/astrometry/star_lists.py' " + mode + " '" + data.string() +
                              "' '" + dir.path().string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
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

float distance(vec2 a, vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

float cornerError(const mat3& found, const mat3& expected) {
  float worst = 0;
  for (vec2 c : {vec2{0.5f, 0.5f}, vec2{1024.5f, 0.5f}, vec2{0.5f, 1024.5f}, vec2{1024.5f, 1024.5f}}) {
    worst = std::max(worst, distance(gsm::applyTransform(found, c), gsm::applyTransform(expected, c)));
  }
  return worst;
}

TEST(RealFramesMatchTest, RotatedScaledCopyRecoversAppliedTransform) {
  test::TempDir dir;
  Lists lists;
  if (!makeLists("transformed", dir, lists)) GTEST_SKIP() << "python-drizzle-testdata missing";
  ASSERT_GT(lists.first.size(), 1000u);
  ASSERT_EQ(lists.transforms.count("applied"), 1u);
  ASSERT_EQ(lists.transforms.count("astroalign"), 1u);

  const gsm::Result r = gsm::match(lists.first, lists.second, hdrParams());
  ASSERT_TRUE(r.ok);
  EXPECT_GT(r.inliers, 1000);
  EXPECT_LT(r.rms, 0.5f);
  EXPECT_LT(cornerError(r.transform, lists.transforms["applied"]), 0.05f);
  EXPECT_LT(cornerError(r.transform, lists.transforms["astroalign"]), 0.05f);

  // The copy mirrored left to right is a different sky.
  std::vector<Star> mirrored = lists.second;
  for (Star& s : mirrored) s.x = 1025 - s.x;
  const gsm::Result refused = gsm::match(lists.first, mirrored, hdrParams());
  EXPECT_FALSE(refused.ok);
  EXPECT_LT(refused.ratio, 0.05f);
}

// The drizzled frame has another pixel scale (about 14%) and the exposure's skew; its
// WCS and the exposure's tie both frames to the sky. Agreement to a few hundredths of
// a pixel pins the star positions to the WCS convention (1-based, top row first).
TEST(RealFramesMatchTest, DrizzledFrameAgreesWithTheWcs) {
  test::TempDir dir;
  Lists lists;
  if (!makeLists("real", dir, lists)) GTEST_SKIP() << "python-drizzle-testdata missing";
  ASSERT_EQ(lists.wcsPoints.size(), 5u);

  const gsm::Result r = gsm::match(lists.first, lists.second, hdrParams());
  ASSERT_TRUE(r.ok);
  EXPECT_GT(r.inliers, 3000);
  EXPECT_GT(r.ratio, 0.9f);
  EXPECT_LT(r.rms, 0.5f);
  for (const auto& [a, b] : lists.wcsPoints) {
    EXPECT_LT(distance(gsm::applyTransform(r.transform, a), b), 0.05f) << a.x << ", " << a.y;
  }
}

}  // namespace
}  // namespace kelvo

// Star detection on a crowded synthetic field, more stars than the fits take, beside
// sep (star_references.py, run at test time) on the same luminance: the stars kept are
// sep's brightest, from the whole frame.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "astrometry/starDetector.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "nearestStar.h"
#include "python.h"
#include "requireInput.h"
#include "syntheticStars.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

const fs::path kScript = KELVO_SOURCE_DIR "/tests/astrometry/star_references.py";

struct Point {
  double x = 0, y = 0;
};

// Stars at random places, about one in 110 pixels as in a Milky Way field; three
// times as many in each fainter magnitude, the faintest well above the noise; one
// width for all (FWHM 2.4 px), as one frame's optics give.
std::vector<test::TrueStar> crowd(int width, int height, int count) {
  std::mt19937 random(21);
  std::uniform_real_distribution<double> across(0.5, width + 0.5), down(0.5, height + 0.5);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::vector<test::TrueStar> stars(count);
  for (test::TrueStar& s : stars) {
    s.x = across(random);
    s.y = down(random);
    const double magnitude = std::log10(1 + uniform(random) * (std::pow(10.0, 0.48 * 2.5) - 1)) / 0.48;
    s.amplitude = 0.5 * std::pow(10.0, -0.4 * magnitude);
    s.sigma = s.sigmaMinor = 1.0;
  }
  return stars;
}

TEST(CrowdedFieldStarsTest, KeepsSepsBrightestFromTheWholeFrame) {
  REQUIRE_INPUT(test::pythonHas({"sep", "numpy"}), "python tools missing");
  const int width = 1600, height = 1200;
  const std::vector<float> rgba =
      test::renderField(width, height, crowd(width, height, 17000), 0.1f, 0.002f, 22);
  test::TempDir dir;
  const fs::path grey = dir.path() / "grey.f32", listed = dir.path() / "sep.txt";
  {
    std::vector<float> luminance(size_t(width) * height);
    for (size_t i = 0; i < luminance.size(); ++i) {
      luminance[i] = 0.2126f * rgba[i * 4] + 0.7152f * rgba[i * 4 + 1] + 0.0722f * rgba[i * 4 + 2];
    }
    std::ofstream out(grey, std::ios::binary);
    out.write(reinterpret_cast<const char*>(luminance.data()),
              std::streamsize(luminance.size() * sizeof(float)));
  }
  test::runPython(kScript, {"grey", grey.string(), std::to_string(width), std::to_string(height),
                            listed.string()});
  std::vector<Point> sep;
  std::ifstream in(listed);
  double flux = 0;
  for (Point p; in >> p.x >> p.y >> flux;) sep.push_back(p);

  GpuContext& context = test::gpu();
  Image image(context, width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
  image.upload(rgba.data());
  StarDetector detector(context);
  detector.maxStars = 127;  // 4096 fit records
  const StarDetection d = detector.extract(image);
  ASSERT_EQ(d.candidates, 4096u);
  ASSERT_EQ(d.stars.size(), 127u);
  ASSERT_GE(sep.size(), 5000u);

  // Of sep's 64 brightest (the 127th is hardly fainter than the 150th), those in the
  // bottom 28 % of the rows, which fits taken from the top never reach, and all of them.
  int held = 0, bottom = 0, heldBottom = 0;
  for (size_t k = 0; k < 64; ++k) {
    const bool found = test::nearestStar(d.stars, sep[k].x, sep[k].y, 1.5) != nullptr;
    const bool low = sep[k].y > 0.72 * height + 0.5;
    held += found;
    bottom += low;
    heldBottom += found && low;
  }
  ASSERT_GE(bottom, 10);
  EXPECT_GE(heldBottom, bottom * 3 / 4);
  EXPECT_GE(held, 48);
}

}  // namespace
}  // namespace kelvo

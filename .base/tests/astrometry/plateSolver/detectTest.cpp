// The plate solver's own star detection on rendered fields.
#include "astrometry/plateSolver/detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "fileIO/pngFile.h"

#include "../syntheticStars.h"
#include "peerSolvers.h"
#include "requireInput.h"
#include "solverScene.h"

namespace kelvo {
namespace {

using plateSolver::detail::Background;
using plateSolver::detail::findStars;
using plateSolver::detail::flattenBackground;
using plateSolver::detail::kMeasuredPerStar;
using plateSolver::detail::getBackground;
using plateSolver::detail::normalizeForDetection;
using plateSolver::detail::Star;

struct Detection {
  std::vector<Star> stars;
  size_t found = 0;
  size_t measured = 0;  // candidates
};

// The solver's detection steps.
Detection detect(std::vector<float> pixels, int width, int height, int maxStars = 500) {
  normalizeForDetection(pixels);
  flattenBackground(pixels, width, height);
  const Background b = getBackground(pixels, width, height, maxStars);
  Detection d;
  findStars(pixels, width, height, b, 0.7, maxStars, d.stars, d.found, &d.measured);
  return d;
}

// Luminance of a field of the given stars (FITS positions) on a 0..1 float sky.
std::vector<float> luminanceOf(int width, int height, const std::vector<test::TrueStar>& stars,
                               float noise = 0.002f) {
  const std::vector<float> rgba = test::renderField(width, height, stars, 0.1f, noise, 3);
  std::vector<float> out(size_t(width) * height);
  for (size_t k = 0; k < out.size(); ++k) out[k] = rgba[4 * k + 1];
  return out;
}

test::TrueStar starAt(double x, double y, double amplitude = 0.3) {
  test::TrueStar s;
  s.x = x;
  s.y = y;
  s.amplitude = amplitude;
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

TEST(PlateSolverDetectTest, NormalisesIntoTheDetectionRange) {
  struct Case {
    const char* what;
    std::vector<float> pixels;
    float min, top;  // expected minimum and largest value afterwards
  };
  std::vector<float> unit(1000), wide(1000), flat(1000, 0.25f);
  for (size_t k = 0; k < unit.size(); ++k) {
    unit[k] = float(k) / 999;
    wide[k] = float(k) * 5;
  }
  std::vector<float> holes = unit;
  holes[10] = NAN;
  holes[20] = INFINITY;
  const Case cases[] = {
      // The 99.9th percentile (index 999 of 1000) is the maximum here.
      {"0..1 floats are stretched", unit, 100, 20100},
      {"a span of 4096 or more is left alone", wide, 0, 4995},
      {"a constant image is left alone", flat, 0.25f, 0.25f},
      {"non-finite values become the minimum", holes, 100, 20100},
  };
  for (const Case& c : cases) {
    std::vector<float> pixels = c.pixels;
    normalizeForDetection(pixels);
    EXPECT_FLOAT_EQ(*std::min_element(pixels.begin(), pixels.end()), c.min) << c.what;
    EXPECT_FLOAT_EQ(*std::max_element(pixels.begin(), pixels.end()), c.top) << c.what;
  }
  EXPECT_TRUE(detect(flat, 40, 25).stars.empty());
  EXPECT_EQ(getBackground({}, 0, 0, 500).noise, 0);
}

TEST(PlateSolverDetectTest, NegativeBackgroundKeepsTheLevelWalkInTheHistogram) {
  // Every value above the histogram but the first: the background falls back to the
  // first pixel, below zero, and the walk for the star levels stops at bin 0 (reading
  // below the histogram otherwise). Neither level is found: 0 - background - 1.
  std::vector<float> pixels(64 * 64, 70000.0f);
  pixels[0] = -5000;
  const Background b = getBackground(pixels, 64, 64, 500);
  EXPECT_EQ(b.background, -5000);
  EXPECT_EQ(b.noise, 1);
  EXPECT_EQ(b.starLevel, 4999);
  EXPECT_EQ(b.starLevel2, 4999);
}

TEST(PlateSolverDetectTest, FindsRenderedStarsAtTheirTruePositions) {
  test::TempDir dir;
  const test::Scene scene = test::makeScene({}, dir.path());
  const Detection d = detect(scene.field.luminance(), scene.spec.width, scene.spec.height);
  ASSERT_GT(d.stars.size(), 200u);
  size_t checked = 0;
  for (const Star& s : d.stars) {
    if (s.snr <= 30) continue;
    // The nearest truth star (0-based), unless another lies close enough to blend.
    double nearest = 1e9, second = 1e9;
    for (const auto& t : scene.field.truth) {
      const double r = std::hypot(t.x - 1 - s.x, t.y - 1 - s.y);
      if (r < nearest) {
        second = nearest;
        nearest = r;
      } else {
        second = std::min(second, r);
      }
    }
    if (second < 12) continue;
    ++checked;
    EXPECT_LT(nearest, 0.2) << s.x << ", " << s.y << " snr " << s.snr;
  }
  EXPECT_GT(checked, 100u);
}

TEST(PlateSolverDetectTest, MedianHfdAgreesWithAstap) {
  REQUIRE_INPUT(test::toolInstalled("astap_cli"), "astap_cli missing");
  test::TempDir dir;
  const test::Scene scene = test::makeScene({}, dir.path());
  ASSERT_TRUE(test::runQuietly("astap_cli -f " + test::quoted(scene.fits) + " -extract 30"));
  std::filesystem::path csv = scene.fits;
  csv.replace_extension(".csv");
  std::ifstream in(csv);
  ASSERT_TRUE(in) << csv;
  // Columns: x, y, hfd, snr, flux, ... after one header line.
  std::string line;
  std::getline(in, line);
  std::vector<double> theirs;
  while (std::getline(in, line)) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream fields(line);
    double x = 0, y = 0, hfd = 0;
    if (fields >> x >> y >> hfd) theirs.push_back(hfd);
  }
  const Detection d = detect(scene.field.luminance(), scene.spec.width, scene.spec.height);
  std::vector<double> ours;
  for (const Star& s : d.stars) {
    if (s.snr > 30) ours.push_back(s.hfd);
  }
  ASSERT_GT(theirs.size(), 50u);
  ASSERT_GT(ours.size(), 50u);
  EXPECT_NEAR(median(ours) / median(theirs), 1.0, 0.1)
      << "ours " << median(ours) << " astap " << median(theirs);
}

TEST(PlateSolverDetectTest, KeepsAwayFromEdgesAndHotPixels) {
  struct Case {
    const char* what;
    double x, y;  // FITS position of the one star
    double sigma;
    size_t expected;
  };
  const Case cases[] = {
      {"well inside", 60.3, 40.7, 1.5, 1},
      {"12 px from the left edge", 13, 40, 1.5, 0},
      {"17 px from the left edge", 18, 40, 1.5, 1},
      {"12 px from the bottom edge", 60, 68, 1.5, 0},
      {"a hot pixel", 60, 40, 0.05, 0},
  };
  for (const Case& c : cases) {
    test::TrueStar s = starAt(c.x, c.y, c.sigma < 0.5 ? 20 : 0.3);
    s.sigma = s.sigmaMinor = c.sigma;
    const Detection d = detect(luminanceOf(120, 80, {s}), 120, 80);
    EXPECT_EQ(d.stars.size(), c.expected) << c.what;
  }
}

TEST(PlateSolverDetectTest, LaterPassesDoNotFindAStarAgain) {
  // Found at 30 sigma; the 7 sigma pass runs over the same mask.
  const Detection d = detect(luminanceOf(120, 80, {starAt(60.5, 40.2, 1.0)}), 120, 80);
  ASSERT_EQ(d.stars.size(), 1u);
  EXPECT_EQ(d.found, 1u);
  EXPECT_NEAR(d.stars[0].x, 59.5, 0.1);
  EXPECT_NEAR(d.stars[0].y, 39.2, 0.1);
}

TEST(PlateSolverDetectTest, KeepsTheHighestSnrWhenTooManyAreFound) {
  // 35 x 20 stars 30 px apart, of varied brightness.
  std::vector<test::TrueStar> stars;
  for (int j = 0; j < 20; ++j) {
    for (int i = 0; i < 35; ++i) {
      stars.push_back(starAt(40 + 30 * i + 0.3, 40 + 30 * j + 0.6, 0.02 + 0.002 * ((i * 7 + j * 13) % 50)));
    }
  }
  const int width = 40 + 30 * 35 + 20, height = 40 + 30 * 20 + 20;
  const std::vector<float> pixels = luminanceOf(width, height, stars);
  const Detection capped = detect(pixels, width, height, 500);
  const Detection all = detect(pixels, width, height, 100000);
  EXPECT_EQ(all.found, 700u);
  EXPECT_EQ(capped.found, 700u);
  ASSERT_EQ(capped.stars.size(), 500u);
  std::vector<double> snr;
  for (const Star& s : all.stars) snr.push_back(s.snr);
  std::sort(snr.begin(), snr.end(), std::greater<>());
  for (size_t k = 0; k < 500; ++k) EXPECT_DOUBLE_EQ(capped.stars[k].snr, snr[k]) << k;
}

TEST(PlateSolverDetectTest, SkyGradientsKeepTheirStars) {
  // A sky of 1000 rising across the frame by half of it, twice it and eight times it.
  test::TempDir dir;
  const test::Scene scene = test::makeScene({}, dir.path());
  const int width = scene.spec.width, height = scene.spec.height;
  const std::vector<float> flat = scene.field.luminance();
  const Detection onFlat = detect(flat, width, height);
  ASSERT_GT(onFlat.found, 200u);
  struct Case {
    float rise;
    double kept;  // share of the flat sky's stars at least
  };
  for (const Case c : {Case{500, 0.9}, Case{2000, 0.8}, Case{8000, 0.6}}) {
    std::vector<float> sloped = flat;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) sloped[size_t(y) * width + size_t(x)] += c.rise * float(x) / float(width - 1);
    }
    const Detection d = detect(sloped, width, height);
    EXPECT_GE(double(d.found), c.kept * double(onFlat.found)) << c.rise;
    EXPECT_LE(d.measured, 4 * kMeasuredPerStar * 500) << c.rise;
  }
}

TEST(PlateSolverDetectTest, NoiseClippedAtZeroBoundsTheCandidatesMeasured) {
  // The field in unit range on a sky of 0.04 with noise of 0.016, clipped at 0 as an
  // image file holds it: half a percent of the pixels sit at 0 and outnumber
  // any one value of the sky.
  test::TempDir dir;
  const test::Scene scene = test::makeScene({}, dir.path());
  std::vector<float> pixels = scene.field.luminance();
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0, 0.016f);
  for (float& v : pixels) v = std::max(0.0f, v / 25000 + noise(random));
  const Detection d = detect(pixels, scene.spec.width, scene.spec.height);
  EXPECT_LE(d.measured, 4 * kMeasuredPerStar * 500);
  EXPECT_GT(d.found, 30u);
}

TEST(PlateSolverDetectTest, FindsStarsOnANebula) {
  // Debian's stellarium-data: a photograph of M 42, its nebula over half the frame.
  const std::filesystem::path png =
      test::testDataFile("stellarium-data/usr/share/stellarium/nebulae/default/m42.png");
  REQUIRE_INPUT(std::filesystem::exists(png), "stellarium-data missing: " << png);
  const PngImage image = readPNG(png.string());
  std::vector<float> grey(size_t(image.width) * size_t(image.height));
  for (size_t k = 0; k < grey.size(); ++k) {
    const uint8_t* rgb = &image.pixels[k * size_t(image.channels)];
    grey[k] = (float(rgb[0]) + float(rgb[1]) + float(rgb[2])) / 3;
  }
  const Detection d = detect(grey, image.width, image.height);
  EXPECT_GE(d.found, 55u);  // sep with a mesh of 64 pixels: 59 objects above 5 sigma
  EXPECT_LE(d.measured, 4 * kMeasuredPerStar * 500);
}

}  // namespace
}  // namespace kelvo

// StarDetector on synthetic fields: positions, widths and fluxes of known stars in
// color images and in Bayer mosaics of every phase, the rejection of hot pixels and
// cosmic rays, saturated stars, ranking and the limit, the record/collect pair in a
// caller's batch, and the refusals. The helpers' edge cases come first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "astrometry/starDetector.h"
#include "common/error.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "logCapture.h"
#include "nearestStar.h"
#include "syntheticStars.h"

namespace kelvo {
namespace {

constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The noise of the luminance of three channels with independent noise of sigma 1.
const float kLumaNoiseScale = std::sqrt(0.2126f * 0.2126f + 0.7152f * 0.7152f + 0.0722f * 0.0722f);

TEST(StarDetectorHelpersTest, BlurWeights) {
  struct Case {
    float sigma;
    size_t count;
  } cases[] = {{2, 9}, {0.4f, 3}, {1, 5}, {20, 65}, {1000, 65}, {0, 3}, {-1, 3}, {kNaN, 3}};
  for (const Case& c : cases) {
    const std::vector<float> w = starBlurWeights(c.sigma);
    ASSERT_EQ(w.size(), c.count) << c.sigma;
    EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 1.0, 1e-6) << c.sigma;
    EXPECT_EQ(w.front(), w.back()) << c.sigma;
  }
  EXPECT_EQ(starBlurWeights(0), (std::vector<float>{0, 1, 0}));
  const std::vector<float> two = starBlurWeights(2);
  EXPECT_NEAR(two[4] / two[0], std::exp(2.0), 1e-5);
}

TEST(StarDetectorHelpersTest, PeakCellsAndOutputCount) {
  EXPECT_EQ(starPeakCells(6000, 4000, 5), 667000u);
  EXPECT_EQ(starPeakCells(12000, 12000, 0), 144000000u);
  EXPECT_EQ(starPeakCells(7, 7, -3), 49u);
  EXPECT_EQ(starPeakCells(0, 100, 5), 0u);
  EXPECT_EQ(starPeakCells(16384, 16384, 5), 2731u * 2731u);
  EXPECT_EQ(starOutputCount(2000), 64000);
  EXPECT_EQ(starOutputCount(100), 4096);
  EXPECT_EQ(starOutputCount(5000), 65536);
  EXPECT_EQ(starOutputCount(127), 4096);
  EXPECT_EQ(starOutputCount(128), 4096);
  EXPECT_EQ(starOutputCount(-5), 4096);
  EXPECT_EQ(starOutputCount(std::numeric_limits<int32_t>::max()), 65536);
}

Star ranked(float flux, float rankNumerator, float fwhm = 3, float fwhmMinor = 3) {
  Star s;
  s.flux = flux;
  s.rankNumerator = rankNumerator;
  s.fwhm = fwhm;
  s.fwhmMinor = fwhmMinor;
  return s;
}

TEST(StarDetectorHelpersTest, RankingOrder) {
  std::vector<Star> stars = {
      ranked(0, 1),            // flux 0: no key
      ranked(10, 5),           // key 0.5
      ranked(20, 10),          // key 0.5, brighter
      ranked(20, 10, 4, 2),    // key 0.5, as bright, less round
      ranked(100, 1),          // key 0.01
      ranked(kNaN, 1),         // no key, no flux
      ranked(50, kInf),        // no key
      ranked(1e-7f, 0),        // flux too small for a key
  };
  rankStars(stars);
  EXPECT_EQ(stars[0].flux, 100);
  EXPECT_EQ(stars[1].flux, 20);
  EXPECT_EQ(stars[1].fwhmMinor, 3);
  EXPECT_EQ(stars[2].flux, 20);
  EXPECT_EQ(stars[2].fwhmMinor, 2);
  EXPECT_EQ(stars[3].flux, 10);
  // The keyless: by flux, the NaN flux last.
  EXPECT_EQ(stars[4].flux, 50);
  EXPECT_EQ(stars[5].flux, 1e-7f);
  EXPECT_EQ(stars[6].flux, 0);
  EXPECT_TRUE(std::isnan(stars[7].flux));

  // Ties in every ranked field end at the position: the input order never shows.
  std::vector<Star> tied;
  for (const float y : {30.0f, 10.0f, 20.0f}) {
    for (const float x : {5.0f, 1.0f}) {
      Star s = ranked(20, 10);
      s.x = x;
      s.y = y;
      tied.push_back(s);
    }
  }
  std::vector<Star> reversed(tied.rbegin(), tied.rend());
  rankStars(tied);
  rankStars(reversed);
  for (size_t k = 0; k < tied.size(); ++k) {
    EXPECT_EQ(tied[k].y, 10.0f * float(1 + k / 2)) << k;
    EXPECT_EQ(tied[k].x, k % 2 ? 5.0f : 1.0f) << k;
    EXPECT_EQ(reversed[k].x, tied[k].x);
    EXPECT_EQ(reversed[k].y, tied[k].y);
  }

  EXPECT_FLOAT_EQ(starRoundness(ranked(1, 1, 4, 2)), 0.5f);
  EXPECT_EQ(starRoundness(ranked(1, 1, 2, 4)), 1);
  EXPECT_EQ(starRoundness(ranked(1, 1, 0, 2)), 0);
  EXPECT_EQ(starRoundness(ranked(1, 1, kInf, 2)), 0);
  EXPECT_EQ(starRoundness(ranked(1, 1, 3, kNaN)), 0);
}

struct Field {
  int width, height;
  std::vector<test::TrueStar> stars;
  std::vector<float> pixels;
};

Field gridField(int width, int height, double sigma, float noise, uint32_t seed) {
  Field f{width, height, test::starGrid(width, height, 40, sigma, seed), {}};
  f.pixels = test::renderField(width, height, f.stars, 0.1f, noise, seed + 1);
  return f;
}

struct StarDetectorTest : ::testing::Test {
  GpuContext& context = test::gpu();

  StarDetection detect(StarDetector& detector, const Field& f, bool cfa = false, int phaseX = 0,
                       int phaseY = 0) {
    Image image(context, f.width, f.height, kRGBA);
    image.upload(f.pixels.data());
    return detector.extract(image, cfa, phaseX, phaseY);
  }
};

TEST_F(StarDetectorTest, FindsKnownStarsWithTheirPositionsWidthsAndFluxes) {
  const float noise = 0.002f;
  const Field f = gridField(300, 200, 1.4, noise, 7);
  StarDetector detector(context);
  test::LogCapture log;
  const StarDetection d = detect(detector, f);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.stars.size(), f.stars.size());
  EXPECT_EQ(d.candidates, f.stars.size());
  EXPECT_EQ(d.sigma, 2.0f);
  EXPECT_EQ(d.thresholdSigma, 5.0f);
  EXPECT_NEAR(d.noise, noise * kLumaNoiseScale, 0.05 * noise);
  EXPECT_NEAR(d.threshold, 0.1f + 5 * d.noise, 1e-3);
  EXPECT_EQ(log.count("[star-detector] peaks=24 sigma=2.000 thrSigma=5.00 noise="), 1)
      << log.text();
  for (const test::TrueStar& t : f.stars) {
    const Star* s = test::nearestStar(d.stars, t.x, t.y, 1.0);
    ASSERT_NE(s, nullptr) << t.x << ", " << t.y;
    EXPECT_NEAR(s->x, t.x, 0.05);
    EXPECT_NEAR(s->y, t.y, 0.05);
    EXPECT_NEAR(s->fwhm, t.fwhm(), 0.05 * t.fwhm());
    EXPECT_NEAR(s->fwhmMinor, t.fwhm(), 0.05 * t.fwhm());
    EXPECT_NEAR(s->flux, t.flux(), 0.05 * t.flux());
    EXPECT_EQ(s->apertureFlux[0], 0);
  }
  // Equal widths: the ranking is by brightness.
  for (size_t k = 1; k < d.stars.size(); ++k) EXPECT_GE(d.stars[k - 1].flux, d.stars[k].flux);
}

TEST_F(StarDetectorTest, ElongatedStarGivesBothAxesAndTheAngle) {
  test::TrueStar t;
  t.x = 40.3;
  t.y = 35.8;
  t.amplitude = 0.5;
  t.sigma = 2.5;
  t.sigmaMinor = 1.5;
  t.angle = 0.6;
  Field f{80, 70, {t}, test::renderField(80, 70, {t}, 0.1f, 0.002f, 3)};
  StarDetector detector(context);
  const StarDetection d = detect(detector, f);
  ASSERT_EQ(d.stars.size(), 1u);
  const Star& s = d.stars[0];
  EXPECT_NEAR(s.x, t.x, 0.05);
  EXPECT_NEAR(s.y, t.y, 0.05);
  EXPECT_NEAR(s.fwhm, 2.35482 * 2.5, 0.1);
  EXPECT_NEAR(s.fwhmMinor, 2.35482 * 1.5, 0.1);
  EXPECT_NEAR(s.fitExtra, 0.6, 0.02);
  EXPECT_NEAR(starRoundness(s), 0.6, 0.02);
}

TEST_F(StarDetectorTest, HotPixelsCosmicRaysAndBadPixelsAreNoStars) {
  Field f = gridField(240, 160, 1.4, 0.002f, 21);
  auto set = [&](int i, int j, float v) {
    for (int c = 0; c < 3; ++c) f.pixels[(size_t(j) * f.width + i) * 4 + c] = v;
  };
  set(20, 20, 0.9f);  // hot pixels
  set(100, 61, 0.4f);
  set(150, 100, 0.6f);  // a cosmic ray's short track
  set(151, 101, 0.5f);
  set(152, 101, 0.3f);
  for (int j = 130; j < 140; ++j) {  // a block of pixels that are not numbers
    for (int i = 60; i < 70; ++i) set(i, j, j % 2 ? kNaN : kInf);
  }
  StarDetector detector(context);
  const StarDetection d = detect(detector, f);
  int found = 0;
  for (const test::TrueStar& t : f.stars) {
    // Stars whose light touches the bad block may go; every other one stays.
    if (std::abs(t.x - 65) < 12 && std::abs(t.y - 135) < 12) continue;
    found += test::nearestStar(d.stars, t.x, t.y, 0.2) != nullptr;
    EXPECT_NE(test::nearestStar(d.stars, t.x, t.y, 0.2), nullptr) << t.x << ", " << t.y;
  }
  EXPECT_GE(found, 10);
  for (const Star& s : d.stars) {
    EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.flux) && std::isfinite(s.fwhm));
    EXPECT_GT(std::hypot(s.x - 21, s.y - 21), 3);
    EXPECT_GT(std::hypot(s.x - 101, s.y - 62), 3);
    EXPECT_GT(std::hypot(s.x - 152, s.y - 102), 3);
  }
}

TEST_F(StarDetectorTest, SaturatedStarIsFoundOnceAtItsCentre) {
  test::TrueStar bright;
  bright.x = 60.4;
  bright.y = 50.7;
  bright.amplitude = 30;
  bright.sigma = bright.sigmaMinor = 2.0;
  test::TrueStar faint = bright;
  faint.x = 100.2;
  faint.y = 30.6;
  faint.amplitude = 0.3;
  Field f{140, 100, {bright, faint}, test::renderField(140, 100, {bright, faint}, 0.1f, 0.002f, 5)};
  for (float& v : f.pixels) v = std::min(v, 1.0f);  // the sensor's full well
  StarDetector detector(context);
  const StarDetection d = detect(detector, f);
  ASSERT_EQ(d.stars.size(), 2u);
  const Star* s = test::nearestStar(d.stars, bright.x, bright.y, 0.3);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(test::nearestStar(d.stars, faint.x, faint.y, 0.1), nullptr);
}

TEST_F(StarDetectorTest, KeepsTheBestRankedUpToTheLimit) {
  const Field f = gridField(300, 200, 1.4, 0.002f, 9);
  StarDetector detector(context);
  const StarDetection all = detect(detector, f);
  ASSERT_EQ(all.stars.size(), f.stars.size());
  detector.maxStars = 10;
  const StarDetection best = detect(detector, f);
  ASSERT_EQ(best.stars.size(), 10u);
  EXPECT_EQ(best.candidates, all.candidates);
  for (size_t k = 0; k < 10; ++k) {
    EXPECT_FLOAT_EQ(best.stars[k].x, all.stars[k].x);
    EXPECT_FLOAT_EQ(best.stars[k].flux, all.stars[k].flux);
  }
  detector.maxStars = -1;
  EXPECT_FALSE(detect(detector, f).ok);
}

// More candidates than fit records: the fits take the brightest of the whole frame,
// the same ones on every run and, upside down, the same stars upside down.
TEST_F(StarDetectorTest, SurplusCandidatesGiveWayToTheBrightestOfTheWholeFrame) {
  const int side = 900;
  std::vector<test::TrueStar> stars = test::starGrid(side, side, 12, 1.2, 13);
  std::mt19937 random(15);
  std::uniform_real_distribution<double> magnitude(0, 2.5);
  for (test::TrueStar& s : stars) s.amplitude = 0.8 * std::pow(10.0, -0.4 * magnitude(random));
  Field field{side, side, stars, test::renderField(side, side, stars, 0.1f, 0.002f, 14)};
  Field flipped = field;
  for (int y = 0; y < side; ++y) {
    std::copy_n(field.pixels.begin() + ptrdiff_t(y) * side * 4, side * 4,
                flipped.pixels.begin() + ptrdiff_t(side - 1 - y) * side * 4);
  }
  ASSERT_GT(stars.size(), 5000u);
  std::sort(stars.begin(), stars.end(),
            [](const test::TrueStar& a, const test::TrueStar& b) { return a.amplitude > b.amplitude; });

  StarDetector detector(context);
  detector.maxStars = 127;  // 4096 fit records
  const StarDetection first = detect(detector, field);
  EXPECT_EQ(first.candidates, 4096u);
  ASSERT_EQ(first.stars.size(), 127u);
  // The brightest true stars, wherever they are: taken from the top, 4096 fits end
  // 55 rows of stars down, and a quarter of these would be missing.
  int brightest = 0;
  for (size_t k = 0; k < 127; ++k) {
    brightest += test::nearestStar(first.stars, stars[k].x, stars[k].y, 1.0) != nullptr;
  }
  EXPECT_GE(brightest, 120);

  const StarDetection again = detect(detector, field);
  ASSERT_EQ(again.stars.size(), first.stars.size());
  for (size_t k = 0; k < first.stars.size(); ++k) {
    EXPECT_EQ(again.stars[k].x, first.stars[k].x);
    EXPECT_EQ(again.stars[k].flux, first.stars[k].flux);
  }

  const StarDetection upsideDown = detect(detector, flipped);
  int mirrored = 0;
  for (const Star& s : first.stars) {
    mirrored += test::nearestStar(upsideDown.stars, s.x, side + 1 - s.y, 0.05) != nullptr;
  }
  EXPECT_GE(mirrored, 125);
}

// Colored stars through each of the four Bayer layouts: the mosaic's luminance
// gives the same stars; its interpolation's widening is taken out of the FWHM.
TEST_F(StarDetectorTest, FindsStarsInBayerMosaicsOfEveryPhase) {
  Field color = gridField(240, 160, 1.5, 0.002f, 31);
  const float tints[][3] = {{1, 1, 1}, {1, 0.6f, 0.3f}, {0.5f, 0.8f, 1}};
  for (size_t k = 0; k < color.stars.size(); ++k) {
    std::copy(tints[k % 3], tints[k % 3] + 3, color.stars[k].color);
  }
  color.pixels = test::renderField(color.width, color.height, color.stars, 0.1f, 0.002f, 32);
  StarDetector detector(context);
  for (int phaseY = 0; phaseY < 2; ++phaseY) {
    for (int phaseX = 0; phaseX < 2; ++phaseX) {
      Field mosaic = color;
      mosaic.pixels = test::toMosaic(color.pixels, color.width, color.height, phaseX, phaseY);
      const StarDetection d = detect(detector, mosaic, true, phaseX, phaseY);
      EXPECT_EQ(d.stars.size(), color.stars.size()) << phaseX << phaseY;
      for (const test::TrueStar& t : color.stars) {
        const Star* s = test::nearestStar(d.stars, t.x, t.y, 1.0);
        ASSERT_NE(s, nullptr) << phaseX << phaseY << ": " << t.x << ", " << t.y;
        EXPECT_NEAR(s->x, t.x, 0.1);
        EXPECT_NEAR(s->y, t.y, 0.1);
        EXPECT_NEAR(s->fwhm, t.fwhm(), 0.1 * t.fwhm());
      }
    }
  }
}

TEST_F(StarDetectorTest, RecordsIntoTheCallersBatchAndReusesItsScratch) {
  const Field small = gridField(200, 120, 1.4, 0.002f, 41);
  const Field large = gridField(320, 200, 1.4, 0.002f, 42);
  StarDetector detector(context);
  EXPECT_FALSE(detector.collect().ok);  // nothing recorded yet

  Image a(context, small.width, small.height, kRGBA);
  a.upload(small.pixels.data());
  GpuBatch batch = context.beginBatch();
  ASSERT_TRUE(detector.record(batch, a, false, 0, 0));
  context.submit(batch);
  const StarDetection first = detector.collect();
  EXPECT_EQ(first.stars.size(), small.stars.size());
  EXPECT_EQ(detector.collect().stars.size(), small.stars.size());  // read again, unchanged

  const size_t slots = context.images().slots().size();
  EXPECT_EQ(detect(detector, small).stars.size(), small.stars.size());
  EXPECT_EQ(context.images().slots().size(), slots);  // same size: same scratch
  EXPECT_EQ(detect(detector, large).stars.size(), large.stars.size());
  detector.releaseScratch();
  EXPECT_EQ(detect(detector, small).stars.size(), small.stars.size());

  // A submitted batch takes no more commands; an empty one has none.
  GpuBatch submitted = context.beginBatch();
  context.submitAsync(submitted);
  EXPECT_FALSE(detector.record(submitted, a, false, 0, 0));
  context.wait(submitted);
  GpuBatch empty;
  EXPECT_FALSE(detector.record(empty, a, false, 0, 0));
  const StarDetection none = detector.collect();
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.candidates, 0u);
  EXPECT_EQ(none.sigma, 2.0f);
}

TEST_F(StarDetectorTest, RefusesPeakGridsTooLargeAndImagesThatAreNotRgba) {
  StarDetector detector(context);
  // 32-byte cell records within the smallest storage binding a device may offer (128 MB):
  // 12288 x 12288 at the default radius.
  EXPECT_GE(detector.peakCellLimit(), starPeakCells(12288, 12288, 5));
  detector.radius = 0;
  // With radius 0 every pixel is a cell: the smallest square over the limit.
  const int side = int(std::ceil(std::sqrt(double(detector.peakCellLimit()) + 1)));
  Image huge(context, side, side, kRGBA);
  test::LogCapture log;
  const StarDetection d = detector.extract(huge);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.sigma, 0.0f);
  EXPECT_EQ(log.count("<WARNING> [star-detector] peak list does not fit " + std::to_string(side) +
                      "x" + std::to_string(side) + " radius=0"),
            1)
      << log.text();

  Image mono(context, 16, 16, VK_FORMAT_R32_SFLOAT);
  try {
    detector.extract(mono);
    ADD_FAILURE() << "no failure";
  } catch (const error_t& e) {
    EXPECT_STREQ(e.what(), "star detection needs an RGBA32F image");
  }
}

}  // namespace
}  // namespace kelvo

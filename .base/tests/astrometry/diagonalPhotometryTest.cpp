/*
 * Checks photometric colour calibration, which recovers per-channel gains by matching detected
 * stars to catalogue stars with known colours. A synthetic Field builds detected stars whose
 * aperture fluxes are a known colour divided by known gains, each beside a catalogue star at the
 * same pixel. The tests check gain recovery under noise and outliers, the failure messages and
 * their thresholds, and handling of identical or unusable fluxes. They also cover the matching
 * radius and how catalogue stars compete for detected stars, and the robust-mean and
 * gain-normalization helpers.
 */
#include <gtest/gtest.h>

#include <random>

#include "astrometry/diagonalPhotometry.h"

namespace kelvo {
namespace {

// Places the reference pixel at the frame centre with 1e-3 degree pixels, and gives the first axis
// a negative scale.
WCSModel frameWcs(int32_t width, int32_t height) {
  WCSModel wcs;
  wcs.ok = true;
  wcs.crval1 = 100;
  wcs.crval2 = 30;
  wcs.crpix1 = width / 2.0;
  wcs.crpix2 = height / 2.0;
  wcs.cd11 = -1e-3;
  wcs.cd22 = 1e-3;
  wcs.width = width;
  wcs.height = height;
  return wcs;
}

// A catalogue star at pixel (x, y) of wcs.
CatalogObject catalogStar(const WCSModel& wcs, double x, double y, double mag, vec3 color = {1, 0.9f, 0.8f}) {
  CatalogObject object;
  object.kind = kCatalogStar;
  const vec2 sky = wcs.pixelToSkyDeg(x, y);
  object.ra = sky.x;
  object.dec = sky.y;
  object.mag = mag;
  object.r = color.x;
  object.g = color.y;
  object.b = color.z;
  return object;
}

// Marks photometry as valid; brightness goes into flux and the three channel fluxes into
// apertureFlux.
Star detected(float x, float y, float brightness, vec3 flux) {
  Star star;
  star.x = x;
  star.y = y;
  star.flux = brightness;
  star.apertureFlux[0] = flux.x;
  star.apertureFlux[1] = flux.y;
  star.apertureFlux[2] = flux.z;
  star.photometryValid = true;
  return star;
}

// n matched stars whose fluxes are color / gain * brightness, and extra unmatched ones.
struct Field {
  WCSModel wcs = frameWcs(600, 400);
  std::vector<Star> stars;
  std::vector<CatalogObject> catalog;

  void add(int i, vec3 color, vec3 gains, float noise[3] = nullptr, bool saturated = false) {
    const float x = 40.0f + 50.0f * static_cast<float>(i % 10);
    const float y = 40.0f + 60.0f * static_cast<float>(i / 10);
    const float brightness = 1000.0f + 20.0f * static_cast<float>(i);
    const float n[3] = {noise ? noise[0] : 1, noise ? noise[1] : 1, noise ? noise[2] : 1};
    stars.push_back(detected(x + 0.4f, y - 0.3f, brightness,
                             {color.x / gains.x * brightness * n[0], color.y / gains.y * brightness * n[1],
                              color.z / gains.z * brightness * n[2]}));
    stars.back().saturated = saturated;
    catalog.push_back(catalogStar(wcs, x, y, 10 + 0.01 * i, color));
  }
  void addUnmatched(int count) {
    // These stars sit at x = 590 with no catalogue entry, so they raise the detected count but add
    // no samples.
    for (int i = 0; i < count; ++i) stars.push_back(detected(590, 5.0f + 30.0f * static_cast<float>(i), 10, {1, 1, 1}));
  }
};

TEST(DiagonalPhotometryTest, RecoversGainsDespiteNoiseAndOutliers) {
  const vec3 gains{0.8f, 1.0f, 0.6f};
  std::mt19937 random(7);
  std::normal_distribution<float> noise(1.0f, 0.02f);
  Field field;
  for (int i = 0; i < 40; ++i) {
    float n[3] = {noise(random), noise(random), noise(random)};
    // Star 5's red flux is four times too high and star 17's blue flux five times too low.
    if (i == 5) n[0] = 4;
    if (i == 17) n[2] = 0.2f;
    const float t = static_cast<float>(i) / 40.0f;
    field.add(i, {1, 0.8f + 0.2f * t, 0.6f + 0.3f * t}, gains, n);
  }
  const DiagonalPhotometry::Result result = DiagonalPhotometry().solve(field.wcs, field.stars, field.catalog);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_NEAR(result.gainR, 0.8f, 0.008f);
  // Green stays exactly 1 because the gains are scaled to green.
  EXPECT_EQ(result.gainG, 1.0f);
  EXPECT_NEAR(result.gainB, 0.6f, 0.006f);
  EXPECT_LE(result.samplesUsed, 39u);  // the blue outlier at least is filtered
  EXPECT_GT(result.confidence, 0.2f);
  const std::string head = "PCC: " + std::to_string(result.samplesUsed) + " stars, 0 saturated excluded (aperture, direct gain, dev=(";
  EXPECT_EQ(result.message.rfind(head, 0), 0u) << result.message;
}

TEST(DiagonalPhotometryTest, Messages) {
  struct Case {
    const char* name;
    int clean, saturated, unmatched;
    bool validWcs;
    int width;
    std::string message;
  };
  // The detected-star count includes unmatched stars, so three samples pass once six stars are
  // detected, while two samples fail. Saturated stars count as detected but not as clean.
  const Case cases[] = {
      {"invalid wcs", 6, 0, 0, false, 600, "Diagonal photometry needs valid WCS"},
      {"five stars", 5, 0, 0, true, 600, "Too few detected stars (5)"},
      {"no size", 6, 0, 0, true, 0, "Bad image size"},
      {"three samples", 3, 0, 3, true, 600, ""},
      {"two samples", 2, 0, 4, true, 600, "Too few photometry samples (2)"},
      {"saturated", 4, 1, 1, true, 600, "Too few unsaturated stars for PCC (4 clean, 1 saturated)"},
      {"saturated, five clean", 5, 1, 0, true, 600, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Field field;
    for (int i = 0; i < c.clean + c.saturated; ++i) field.add(i, {1, 0.9f, 0.8f}, {1, 1, 1}, nullptr, i >= c.clean);
    field.addUnmatched(c.unmatched);
    field.wcs.ok = c.validWcs;
    field.wcs.width = c.width;
    const DiagonalPhotometry::Result result = DiagonalPhotometry().solve(field.wcs, field.stars, field.catalog);
    EXPECT_EQ(result.ok, c.message.empty());
    if (!c.message.empty()) {
      EXPECT_EQ(result.message, c.message);
    }
  }
}

TEST(DiagonalPhotometryTest, IdenticalSamplesAndUnusableFluxes) {
  Field field;
  for (int i = 0; i < 12; ++i) field.add(i, {1, 0.5f, 0.25f}, {1, 1, 1});
  // All fluxes equal 1000 against a catalogue colour of (1, 0.5, 0.25), so every ratio agrees and
  // green and blue come out at 0.5 and 0.25.
  for (Star& star : field.stars) star.flux = 1000;
  for (Star& star : field.stars) star.apertureFlux[0] = 1000, star.apertureFlux[1] = 1000, star.apertureFlux[2] = 1000;
  field.stars[3].apertureFlux[1] = 1e-14f;
  field.stars[4].apertureFlux[2] = 1e-40f;  // a ratio beyond float range
  const DiagonalPhotometry::Result result = DiagonalPhotometry().solve(field.wcs, field.stars, field.catalog);
  ASSERT_TRUE(result.ok) << result.message;
  // Stars 3 and 4 have fluxes too small to use, leaving 10 of the 12 samples.
  EXPECT_EQ(result.samplesUsed, 10u);
  EXPECT_FLOAT_EQ(result.gainG, 0.5f);
  EXPECT_FLOAT_EQ(result.gainB, 0.25f);
  EXPECT_EQ(result.deviationR + result.deviationG + result.deviationB, 0.0f);
  EXPECT_FLOAT_EQ(result.confidence, 10.0f / 30.0f);
}

TEST(DiagonalPhotometryTest, MatchingRadiusAndCompetition) {
  // The match radius grows with frame size: 30 px at 4000 x 3000 and 10 px at 600 x 400. A star
  // 0.5 px inside it matches, and one 0.5 px outside does not.
  for (const auto& [width, height, radius] : {std::tuple{4000, 3000, 30.0f}, std::tuple{600, 400, 10.0f}}) {
    SCOPED_TRACE(width);
    const WCSModel wcs = frameWcs(width, height);
    const std::vector<Star> stars = {detected(100 + radius - 0.5f, 100, 5, {1, 1, 1}),
                                     detected(300 + radius + 0.5f, 300, 5, {1, 1, 1})};
    const std::vector<CatalogObject> catalog = {catalogStar(wcs, 100, 100, 10), catalogStar(wcs, 300, 300, 10)};
    const std::vector<PccCandidate> candidates = match_catalog_to_detected(wcs, catalog, stars, width, height);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_TRUE(candidates[0].matched);
    EXPECT_FALSE(candidates[1].matched);
    // The unmatched candidate reports the radius itself as its distance.
    EXPECT_EQ(candidates[1].distance, radius);
  }
  const WCSModel wcs = frameWcs(600, 400);
  const std::vector<Star> stars = {detected(100, 100, 50, {1, 1, 1}), detected(106, 100, 40, {1, 1, 1})};
  const std::vector<CatalogObject> catalog = {catalogStar(wcs, 101, 100, 12), catalogStar(wcs, 100.5, 100, 9),
                                              catalogStar(wcs, 300, 300, 8)};
  const std::vector<PccCandidate> candidates = match_catalog_to_detected(wcs, catalog, stars, 600, 400);
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0].star, 0);  // the brighter catalogue star took the nearest
  EXPECT_EQ(candidates[1].star, 1);  // the fainter one the next free star
  // 106 - 101 = 5: the magnitude 12 catalogue star at x = 101 falls back to the detected star at x
  // = 106.
  EXPECT_NEAR(candidates[1].distance, 5, 0.05);
  EXPECT_FALSE(candidates[2].matched);
}

TEST(DiagonalPhotometryTest, RobustMeanAndHelpers) {
  const DiagonalPhotometry::Config config;
  // An empty list gives 0.
  EXPECT_EQ(DiagonalPhotometry::pccRobustMean({}, config), 0);
  EXPECT_FLOAT_EQ(DiagonalPhotometry::pccRobustMean({2, 2, 2, 2}, config), 2);
  // The single value of 50 is rejected, and the mean of the rest is 1 within 1e-6.
  EXPECT_NEAR(DiagonalPhotometry::pccRobustMean({1, 1.01f, 0.99f, 1.02f, 0.98f, 1, 50}, config), 1, 1e-6);
  // Trimming 0.3 of five sorted values removes at least the 1 and the 100, and the mean of the
  // middle values is 3.
  EXPECT_FLOAT_EQ(trimmed_mean_sorted({1, 2, 3, 4, 100}, 0.3f), 3);
  const vec3 gains = DiagonalPhotometry::normalizeGainScale({2, 4, 1}, config);
  EXPECT_EQ(gains.y, 1);
  // {2, 4, 1} divided by green (4) gives {0.5, 1, 0.25}.
  EXPECT_EQ(gains.x, 0.5f);
  // All-zero gains fall back to 1 rather than dividing by zero.
  EXPECT_EQ(DiagonalPhotometry::normalizeGainScale({0, 0, 0}, config).x, 1);
}

}  // namespace
}  // namespace kelvo

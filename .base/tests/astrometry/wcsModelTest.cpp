/*
 * Tests a WCS model built from a reference sky point (crval), a reference pixel (crpix) and a CD
 * matrix, with optional SIP polynomials. The tests cover pixel-to-sky and sky-to-pixel round
 * trips, right ascension wrapping at 0 and 360 degrees, the fallback values of invalid or singular
 * models, field radius and cone scale, SIP evaluation and vertical flipping. Each test builds its
 * own models through makeModel, so no state is shared between tests. AgreesWithAstropy writes each
 * reference model and its pixel grid to a text file and runs an astropy script that prints one
 * RA/Dec pair per pixel in the same order. It then compares the two answers by angular separation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "astrometry/wcsModel.h"
#include "python.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

// Sets ok to true so every model starts valid. Width and height default to 0, and the tests below
// show that a zero size makes radiusDeg return 0 and the cone scale return 1.
WCSModel makeModel(double crval1, double crval2, double crpix1, double crpix2, double cd11,
                   double cd12, double cd21, double cd22, int width = 0, int height = 0) {
  WCSModel m;
  m.ok = true;
  m.crval1 = crval1;
  m.crval2 = crval2;
  m.crpix1 = crpix1;
  m.crpix2 = crpix2;
  m.cd11 = cd11;
  m.cd12 = cd12;
  m.cd21 = cd21;
  m.cd22 = cd22;
  m.width = width;
  m.height = height;
  return m;
}

// Arc seconds between two sky positions in degrees.
double separationArcsec(double ra1, double dec1, double ra2, double dec2) {
  // d converts degrees to radians, and the last line divides by d again to get degrees before
  // multiplying by 3600. Two points on the equator 1 arc second apart in declination give s =
  // sin(half the step) and h = s², so the result is back to 1 arc second.
  const double d = M_PI / 180;
  // Haversine: well conditioned for small separations.
  const double s = std::sin((dec1 - dec2) * d / 2);
  const double t = std::sin((ra1 - ra2) * d / 2);
  // The right ascension term is weighted by the cosine of both declinations, so a given RA
  // difference counts for less toward the poles.
  const double h = s * s + std::cos(dec1 * d) * std::cos(dec2 * d) * t * t;
  return 2 * std::asin(std::sqrt(h)) / d * 3600;
}

// With CD11 negative, RA grows to the left. One pixel left (99.5) is +0.001 degrees, while one
// pixel right (101.5) is -0.001 degrees and must wrap to 359.999 rather than stay negative.
TEST(WCSModelTest, ReferencePointAndWrapAroundZero) {
  const WCSModel m = makeModel(0, 0, 100.5, 100.5, -0.001, 0, 0, 0.001);
  const vec2 centre = m.pixelToSkyDeg(100.5, 100.5);
  // Exact equality: the reference pixel must map to crval with no rounding at all.
  EXPECT_EQ(centre.x, 0.0f);
  EXPECT_EQ(centre.y, 0.0f);
  const vec2 back = m.skyToPixelDeg(0, 0);
  EXPECT_FLOAT_EQ(back.x, 100.5f);
  EXPECT_FLOAT_EQ(back.y, 100.5f);
  EXPECT_NEAR(m.pixelToSkyDeg(99.5, 100.5).x, 0.001, 1e-6);
  const vec2 east = m.pixelToSkyDeg(101.5, 100.5);
  EXPECT_NEAR(east.x, 359.999, 1e-4);
  // Strictly below 360, so a wrap that rounds up to 360.0f fails.
  EXPECT_LT(east.x, 360.0f);
  // Back from just below 360 lands one pixel right of the reference (a float
  // ulp of right ascension near 360 is 0.03 pixels here).
  EXPECT_NEAR(m.skyToPixelDeg(east.x, east.y).x, 101.5, 0.02);
}

// A point 180 degrees away lies on the far side of the sky. The test expects a pixel near the
// reference pixel instead of the (-1, -1) that invalid models return.
TEST(WCSModelTest, FarSideIsNotRejected) {
  const WCSModel m = makeModel(0, 0, 100.5, 100.5, -0.001, 0, 0, 0.001);
  const vec2 p = m.skyToPixelDeg(180, 0);
  EXPECT_NEAR(p.x, 100.5, 0.1);
  EXPECT_NEAR(p.y, 100.5, 0.1);
}

// An invalid model gives fixed fallbacks: sky (0, 0), pixel (-1, -1), radius 0 and cone scale 1.
TEST(WCSModelTest, InvalidAndSingularModels) {
  WCSModel invalid = makeModel(10, 20, 1, 1, 0.001, 0, 0, 0.001, 100, 100);
  invalid.ok = false;
  EXPECT_EQ(invalid.pixelToSkyDeg(5, 5), (vec2{0, 0}));
  EXPECT_EQ(invalid.skyToPixelDeg(10, 20), (vec2{-1, -1}));
  EXPECT_EQ(invalid.radiusDeg(), 0.0);
  EXPECT_EQ(invalid.catalogConeScaleForFullFrame(), 1.0f);
  EXPECT_GT(invalid.pixelScaleDeg(), 0.0);  // does not look at ok

  const WCSModel valid = makeModel(10, 20, 1, 1, 0.001, 0, 0, 0.001, 100, 100);
  // Mapping fails with (-1, -1) when either the source or the target model is invalid.
  EXPECT_EQ(valid.mapPixelTo(invalid, {3, 3}), (vec2{-1, -1}));
  EXPECT_EQ(invalid.mapPixelTo(valid, {3, 3}), (vec2{-1, -1}));

  // The determinant is 0.001·0.001 − 0.002·0.0005 = 1e-6 − 1e-6 = 0, so this CD matrix cannot be
  // inverted.
  const WCSModel singular = makeModel(10, 20, 1, 1, 0.001, 0.002, 0.0005, 0.001);
  EXPECT_EQ(singular.skyToPixelDeg(10, 20), (vec2{-1, -1}));
  double a = 7, b = 7, c = 7, d = 7;
  // A failed invert leaves all four outputs untouched; their sum stays 4 × 7 = 28.
  EXPECT_FALSE(singular.invert(a, b, c, d));
  EXPECT_EQ(a + b + c + d, 28.0);
  // The 7s passed in are overwritten with the inverse of this model's CD matrix: diag(0.001)
  // inverts to diag(1000) with zero off-diagonal terms.
  EXPECT_TRUE(valid.invert(a, b, c, d));
  EXPECT_DOUBLE_EQ(a, 1000.0);
  EXPECT_DOUBLE_EQ(b, 0.0);
  EXPECT_DOUBLE_EQ(d, 1000.0);
}

// A reference RA of 1e30 and an input RA of -1e300 must still return. The check is written with
// negations, so a NaN result also passes; only a finite RA outside [0, 360) fails.
TEST(WCSModelTest, AbsurdReferenceDoesNotHang) {
  const WCSModel m = makeModel(1e30, 10, 1, 1, 0.001, 0, 0, 0.001);
  const vec2 sky = m.pixelToSkyDeg(5, 5);
  EXPECT_TRUE(!(sky.x < 0) && !(sky.x >= 360));
  m.skyToPixelDeg(-1e300, 10);
}

// The radius is half the image diagonal times the pixel scale: √(6000² + 4000²) = 7211.1, half is
// 3605.55, and × 0.0005 gives 1.8028 degrees.
TEST(WCSModelTest, ScaleRadiusAndField) {
  WCSModel m = makeModel(83.8, -5.4, 3000.5, 2000.5, -0.0005, 0, 0, 0.0005, 6000, 4000);
  EXPECT_DOUBLE_EQ(m.pixelScaleDeg(), 0.0005);
  EXPECT_NEAR(m.radiusDeg(), 0.5 * std::sqrt(6000.0 * 6000 + 4000.0 * 4000) * 0.0005, 1e-12);
  EXPECT_NEAR(m.radiusDeg(), 1.8028, 1e-4);
  // 50000² = 2.5e9 is above the int32 maximum. The expected 0.5 · 50000 · √2 · 0.0005 = 17.678
  // only comes out if the squares are computed wider than int.
  m.width = m.height = 50000;  // the squares overflow 32 bits
  EXPECT_NEAR(m.radiusDeg(), 17.678, 1e-3);
  // A zero height gives radius 0 rather than half the width.
  m.height = 0;
  EXPECT_EQ(m.radiusDeg(), 0.0);

  m.height = 4000;
  m.width = 6000;
  const WCSField field = m.toField();
  EXPECT_EQ(field.raDeg, 83.8);
  EXPECT_EQ(field.decDeg, -5.4);
  WCSField near = field;
  near.decDeg += 1e-8;
  // same() tolerates 1e-8 degrees of declination but not 1e-6, so its threshold lies between the
  // two.
  EXPECT_TRUE(field.same(near));
  near.decDeg = field.decDeg + 1e-6;
  EXPECT_FALSE(field.same(near));
}

// With the reference pixel at the centre, the scale is about 1 and never below it. With the
// reference at a corner, the far corner is a whole diagonal away, twice the half diagonal, so the
// scale is about 2. A zero width falls back to 1.
TEST(WCSModelTest, ConeScaleToTheCorners) {
  const double s = 0.0005;
  WCSModel centred = makeModel(150, 30, 3000.5, 2000.5, -s, 0, 0, s, 6000, 4000);
  const float scale = centred.catalogConeScaleForFullFrame();
  EXPECT_GE(scale, 1.0f);
  EXPECT_NEAR(scale, 1.0, 1e-3);
  WCSModel corner = makeModel(150, 30, 0.5, 0.5, -s, 0, 0, s, 6000, 4000);
  EXPECT_NEAR(corner.catalogConeScaleForFullFrame(), 2.0, 1e-2);
  corner.width = 0;
  EXPECT_EQ(corner.catalogConeScaleForFullFrame(), 1.0f);
}

// evalSipPoly(order, coefficients, u, v) sums only terms with 2 ≤ p + q ≤ order. The constant and
// linear entries set to 100 below would show up in the result if they were summed.
TEST(WCSModelTest, SipPolynomial) {
  // Order 2: c[p * 3 + q] for u^p v^q.
  std::vector<double> c(9, 0.0);
  c[0 * 3 + 2] = 2;     // v^2
  c[1 * 3 + 1] = 3;     // u v
  c[2 * 3 + 0] = 5;     // u^2
  c[0 * 3 + 1] = 100;   // linear: never used
  c[1 * 3 + 0] = 100;
  c[0] = 100;
  // With u = 2 and v = 3: 2·3² + 3·2·3 + 5·2² = 18 + 18 + 20 = 56.
  EXPECT_DOUBLE_EQ(WCSModel::evalSipPoly(2, c, 2, 3), 2 * 9 + 3 * 6 + 5 * 4);
  EXPECT_EQ(WCSModel::evalSipPoly(1, c, 2, 3), 0.0);  // no term has p + q in [2, 1]
  EXPECT_EQ(WCSModel::evalSipPoly(0, c, 2, 3), 0.0);
  // Order 3 lays out coefficients with a stride of 4 and needs 16 values, so 9 values give 0
  // instead of reading past the vector.
  EXPECT_EQ(WCSModel::evalSipPoly(3, c, 2, 3), 0.0);  // 9 values are short for order 3
  // Order 3 with a term above the order (p + q = 4) left out.
  std::vector<double> d(16, 0.0);
  d[1 * 4 + 2] = 1;  // u v^2
  d[2 * 4 + 2] = 7;  // u^2 v^2: p + q = 4 > 3
  d[3 * 4 + 0] = 1e-19;  // below the threshold
  // Only u v² counts: 2 · 3² = 18.
  EXPECT_DOUBLE_EQ(WCSModel::evalSipPoly(3, d, 2, 3), 18);
}

// Flipping at height 4000 maps row y to 4001 − y and negates v. The y column of CD changes sign.
// In A, terms with odd powers of v flip sign. B is the y correction and is negated too, so its
// terms with even powers of v flip instead.
TEST(WCSModelTest, FlipVertical) {
  WCSModel m = makeModel(150.25, 30.5, 3001.25, 1999.75, -0.0005, 0.00001, 0.00002, 0.0005, 6000,
                         4000);
  m.hasSip = true;
  m.sipOrders = {2, 2, 2, 2};
  for (auto* v : {&m.sipA, &m.sipB, &m.sipAp, &m.sipBp}) {
    // Distinct small coefficients make the sign change at each index visible.
    for (int i = 0; i < 9; ++i) v->push_back(1e-7 * (i + 1));
  }
  const WCSModel original = m;
  m.flipVertical(4000);
  // 4001 − 1999.75 = 2001.25.
  EXPECT_EQ(m.crpix2, 4001 - 1999.75);
  EXPECT_EQ(m.cd12, -original.cd12);
  EXPECT_EQ(m.cd22, -original.cd22);
  EXPECT_EQ(m.sipA[1], -original.sipA[1]);  // u^0 v^1: odd q flips in A
  EXPECT_EQ(m.sipA[2], original.sipA[2]);
  EXPECT_EQ(m.sipB[2], -original.sipB[2]);  // even q flips in B
  EXPECT_EQ(m.sipB[1], original.sipB[1]);
  // The same sky point sits at the mirrored row.
  const vec2 a = original.pixelToSkyDeg(1200, 700);
  const vec2 b = m.pixelToSkyDeg(1200, 4001 - 700);
  EXPECT_FLOAT_EQ(a.x, b.x);
  EXPECT_FLOAT_EQ(a.y, b.y);

  // A second flip restores every value exactly: 4001 − 2001.25 is 1999.75 again, and a double
  // negation is exact.
  m.flipVertical(4000);
  EXPECT_EQ(m.crpix2, original.crpix2);
  EXPECT_EQ(m.cd12, original.cd12);
  EXPECT_EQ(m.sipA, original.sipA);
  EXPECT_EQ(m.sipBp, original.sipBp);

  WCSModel invalid = original;
  invalid.ok = false;
  // An invalid model ignores the flip, and a height of 0 is ignored as well.
  invalid.flipVertical(100);
  EXPECT_EQ(invalid.height, 4000);
  EXPECT_EQ(invalid.crpix2, original.crpix2);
  WCSModel same = original;
  same.flipVertical(0);
  EXPECT_EQ(same.crpix2, original.crpix2);
}

// Models checked against astropy: (model, pixels) pairs, optionally with SIP.
struct ReferenceCase {
  WCSModel model;
  // Filled by referenceCases with a 5 × 5 grid around crpix.
  std::vector<vec2> pixels;
};

// Cases cover a plain model, a rotation by 0.4 radians next to the RA 0/360 wrap, a reference near
// the pole, a flipped y axis, a skewed real-looking CD matrix, and the same CD matrix with order-3
// SIP terms.
std::vector<ReferenceCase> referenceCases() {
  std::vector<ReferenceCase> cases;
  const double s = 1.0 / 3600;  // 1 arc second per pixel
  const double angle = 0.4;
  cases.push_back({makeModel(83.82, -5.39, 3000.5, 2000.5, -s, 0, 0, s), {}});
  cases.push_back({makeModel(359.99, 10, 100.5, 50.5, -s * std::cos(angle), s * std::sin(angle),
                             s * std::sin(angle), s * std::cos(angle)),
                   {}});
  cases.push_back({makeModel(0.01, 89.5, 1000, 1000, 0.001, 0.0002, -0.0002, 0.001), {}});
  cases.push_back({makeModel(210.8, -60.8, 512.5, 512.5, 2.8e-4, 0, 0, -2.8e-4), {}});
  cases.push_back({makeModel(135.6, 49.8, 2055, 2048.5, 1.46444e-4, 5.4742e-5, -5.4804e-5,
                             1.46490e-4),
                   {}});
  WCSModel sip = makeModel(135.6, 49.8, 2055, 2048.5, 1.46444e-4, 5.4742e-5, -5.4804e-5,
                           1.46490e-4);
  sip.hasSip = true;
  // The last two orders are 0 and sipAp/sipBp stay empty, so this model has no inverse polynomial.
  // The comparison loop therefore skips the round trip for it.
  sip.sipOrders = {3, 3, 0, 0};
  sip.sipA.assign(16, 0.0);
  sip.sipB.assign(16, 0.0);
  sip.sipA[2 * 4 + 0] = 2.1e-6;
  sip.sipA[1 * 4 + 1] = -1.3e-6;
  sip.sipA[0 * 4 + 3] = 4.0e-10;
  sip.sipB[0 * 4 + 2] = 1.7e-6;
  sip.sipB[2 * 4 + 1] = -6.0e-10;
  sip.sipB[3 * 4 + 0] = 2.5e-10;
  cases.push_back({sip, {}});
  for (auto& c : cases) {
    for (int i = 0; i <= 4; ++i) {
      for (int j = 0; j <= 4; ++j) {
        // x runs from crpix1 − 1800 to crpix1 + 1800 in steps of 900, and y from crpix2 − 1200 to
        // crpix2 + 1200 in steps of 600. The 0.25·j and −0.5·i terms keep points off whole pixels;
        // for example, i = 1, j = 2 gives crpix1 − 899.5 and crpix2 − 0.5.
        c.pixels.push_back({static_cast<float>(c.model.crpix1 - 1800 + 900 * i + 0.25 * j),
                            static_cast<float>(c.model.crpix2 - 1200 + 600 * j - 0.5 * i)});
      }
    }
  }
  return cases;
}

TEST(WCSModelTest, AgreesWithAstropy) {
  // Skipped when the Python found does not have astropy.wcs.
  REQUIRE_INPUT(test::pythonHas({"astropy.wcs"}), "astropy missing");
  const std::vector<ReferenceCase> cases = referenceCases();
  test::TempDir dir;
  const auto input = dir.path() / "models.txt";
  {
    std::ofstream out(input);
    // 17 significant digits let every double survive the trip through text unchanged.
    out.precision(17);
    for (const auto& c : cases) {
      const WCSModel& m = c.model;
      out << "M " << m.crval1 << " " << m.crval2 << " " << m.crpix1 << " " << m.crpix2 << " "
          << m.cd11 << " " << m.cd12 << " " << m.cd21 << " " << m.cd22 << " "
          << (m.hasSip ? m.sipOrders[0] : 0);
      if (m.hasSip) {
        for (double v : m.sipA) out << " " << v;
        for (double v : m.sipB) out << " " << v;
      }
      out << "\n";
      // Pixel lines follow their model line, so the script's output order matches this loop and
      // the reading loop below.
      for (const vec2 p : c.pixels) out << "P " << p.x << " " << p.y << "\n";
    }
  }
  std::istringstream reference(
      test::runPython(KELVO_SOURCE_DIR "/tests/astrometry/astropy_wcs.py", {input.string()}));
  double worst = 0;
  for (const auto& c : cases) {
    for (const vec2 p : c.pixels) {
      double ra = 0, dec = 0;
      // Pairs are read in writing order, and ASSERT stops the test if the script printed fewer
      // pairs than pixels were written.
      ASSERT_TRUE(reference >> ra >> dec);
      const vec2 sky = c.model.pixelToSkyDeg(p.x, p.y);
      const double error = separationArcsec(sky.x, sky.y, ra, dec);
      worst = std::max(worst, error);
      EXPECT_LT(error, 0.2) << "crval " << c.model.crval1 << " pixel " << p.x << "," << p.y;
      // Only models without SIP are round-tripped, since the SIP case has no inverse terms; the
      // pixel must come back within 1.
      if (!c.model.hasSip) {
        const vec2 back = c.model.skyToPixelDeg(sky.x, sky.y);
        EXPECT_LT(std::hypot(back.x - p.x, back.y - p.y), 1.0) << p.x << "," << p.y;
      }
    }
  }
  // Printed for information only; the limit is checked per point above.
  std::printf("worst difference to astropy: %.4f arcsec\n", worst);
}

// With small distortions, AP and BP set to the negated A and B undo them closely enough for a
// 1-pixel round trip at the corners and the centre.
TEST(WCSModelTest, SipRoundTripAndMapping) {
  // AP and BP the first-order inverse of small A and B terms.
  WCSModel m = makeModel(210.8, -60.8, 512.5, 512.5, 2.8e-4, 0, 0, 2.8e-4, 1024, 1024);
  m.hasSip = true;
  m.sipOrders = {2, 2, 2, 2};
  // With order 2 (stride 3), index 2 is v², index 4 is u v and index 6 is u².
  m.sipA = {0, 0, 1e-6, 0, 2e-6, 0, -1e-6, 0, 0};
  m.sipB = {0, 0, -2e-6, 0, 1e-6, 0, 1e-6, 0, 0};
  for (double v : m.sipA) m.sipAp.push_back(-v);
  for (double v : m.sipB) m.sipBp.push_back(-v);
  for (const vec2 p : {vec2{1, 1}, vec2{1024, 1}, vec2{300, 900}, vec2{512.5, 512.5}}) {
    const vec2 sky = m.pixelToSkyDeg(p.x, p.y);
    const vec2 back = m.skyToPixelDeg(sky.x, sky.y);
    EXPECT_LT(std::hypot(back.x - p.x, back.y - p.y), 1.0);
  }
  // The same sky through a shifted model.
  WCSModel shifted = m;
  // Both models drop SIP, so only the 10-pixel crpix1 shift separates them, and pixel 100 must
  // land at 110.
  shifted.hasSip = false;
  shifted.crpix1 += 10;
  WCSModel plain = m;
  plain.hasSip = false;
  const vec2 mapped = plain.mapPixelTo(shifted, {100, 200});
  EXPECT_NEAR(mapped.x, 110, 0.05);  // float right ascension: 0.03 px per ulp here
  EXPECT_NEAR(mapped.y, 200, 0.05);
}

}  // namespace
}  // namespace kelvo

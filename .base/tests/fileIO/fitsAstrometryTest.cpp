/*
 * Tests how fillAstrometry turns a map of FITS keywords into a FrameAstrometry. It covers the
 * pointing hint from OBJCTRA/OBJCTDEC or RA/DEC, the exposure and stack counts, the plate scale
 * and search radius from optics cards, and a TAN WCS built from CD, CDELT/CROTA or PC cards. The
 * local fill helper seeds stale values, so each test also shows that the record is reset. The
 * number parsers are checked on their own. The last test compares the pixel-to-sky mapping on real
 * headers with astropy, which a Python script runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fileIO/fitsAstrometry.h"
#include "fileIO/fitsFile.h"
#include "fileIO/fitsNumbers.h"
#include "fitsHeader.h"
#include "python.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

// Seeds exposureSec, hasExposure and sipA with non-default values, so that later checks such as
// exposureSec == 0 or sipA.empty() prove fillAstrometry clears the record instead of keeping
// earlier state.
FrameAstrometry fill(const FitsKeywords& keywords, int width = 100, int height = 100) {
  FrameAstrometry record;
  record.exposureSec = 99;  // must be reset
  record.hasExposure = true;
  record.wcs.sipA = {1, 2, 3};
  fillAstrometry(keywords, width, height, record);
  return record;
}

TEST(FrameAstrometryTest, Sexagesimal) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // Worked value: "05 35 17.3" is 5 + 35/60 + 17.3/3600 ≈ 5.58814. The leading sign covers every
  // field even when the first field is zero, and separators may be spaces, commas or colons. Text
  // after the first field ("12 abc") is ignored, while blank, non-numeric or overflowing text
  // ("1e400") fails.
  const Case cases[] = {
      {"05 35 17.3", true, 5 + 35 / 60.0 + 17.3 / 3600},
      {"-05 23 28", true, -(5 + 23 / 60.0 + 28 / 3600.0)},
      {"-00 30 00", true, -0.5},  // the sign applies to the whole angle
      {" +12,30 ", true, 12.5},
      {"12:30:36", true, 12.51},
      {"83.82", true, 83.82},
      {"- 5", true, -5},
      {"12 abc", true, 12},
      {"", false, 0},
      {"   ", false, 0},
      {"abc", false, 0},
      {"1e400", false, 0},
  };
  for (const Case& c : cases) {
    double value = 0;
    EXPECT_EQ(parseSexagesimal(c.text, value), c.ok) << c.text;
    // A failed parse makes no promise about value, so it is compared only on success.
    if (c.ok) {
      EXPECT_NEAR(value, c.value, 1e-12) << c.text;
    }
  }
}

TEST(FrameAstrometryTest, NumbersOfCards) {
  double value = 5;
  // FITS cards may write the exponent with D or d, in the FORTRAN manner.
  EXPECT_TRUE(fitsLeadingDouble("-2.5D-04", value));
  EXPECT_DOUBLE_EQ(value, -2.5e-4);
  EXPECT_TRUE(fitsLeadingDouble("3.2768d4", value));
  EXPECT_DOUBLE_EQ(value, 32768);
  // The D here follows a space, so the number ends at "12".
  EXPECT_TRUE(fitsLeadingDouble("12 DEG", value));  // a "D" that is no exponent
  EXPECT_DOUBLE_EQ(value, 12);
  EXPECT_FALSE(fitsLeadingDouble("DEC", value));
  // A failed parse leaves 0 in value, not the 5 it held before.
  EXPECT_EQ(value, 0);
  EXPECT_EQ(fitsLeadingInt("-32"), -32);
  // Integers stop at the decimal point, non-numbers give 0, and out-of-range text clamps to the
  // int32 limits.
  EXPECT_EQ(fitsLeadingInt("16.0"), 16);
  EXPECT_EQ(fitsLeadingInt("T"), 0);
  EXPECT_EQ(fitsLeadingInt("99999999999"), INT32_MAX);
  EXPECT_EQ(fitsLeadingInt("-99999999999"), INT32_MIN);
}

TEST(FrameAstrometryTest, Pointing) {
  // Besides pointing, this checks the reset: no exposure card means exposureSec 0 and hasExposure
  // false, and the seeded sipA is cleared.
  FrameAstrometry a = fill({{"OBJCTRA", "05 35 17.3"}, {"OBJCTDEC", "-05 23 28"}});
  EXPECT_TRUE(a.hint.hasRaDec);
  EXPECT_NEAR(a.hint.raHours, 5.58814, 1e-5);
  EXPECT_NEAR(a.hint.decDeg, -5.39111, 1e-5);
  EXPECT_FALSE(a.hasExposure);
  EXPECT_EQ(a.exposureSec, 0);
  EXPECT_TRUE(a.wcs.sipA.empty());

  // Without a declaration the RA is still stored (5 + 35/60 + 17/3600 ≈ 5.58806), but hasRaDec
  // stays false.
  a = fill({{"OBJCTRA", "05:35:17"}});
  EXPECT_NEAR(a.hint.raHours, 5.58806, 1e-5);
  EXPECT_FALSE(a.hint.hasRaDec);

  // An out-of-range OBJCTRA hides RA.
  a = fill({{"OBJCTRA", "25 00 00"}, {"RA", "83.82"}, {"DEC", "-5.39"}});
  // RA 25 hours is out of range. The RA card is not used as a fallback, so raHours stays 0.
  EXPECT_EQ(a.hint.raHours, 0);
  EXPECT_FALSE(a.hint.hasRaDec);

  // The RA card is in degrees: 83.82 / 15 = 5.588 hours. DEC is taken as it stands.
  a = fill({{"RA", "83.82"}, {"DEC", "-5.39"}});
  EXPECT_TRUE(a.hint.hasRaDec);
  EXPECT_NEAR(a.hint.raHours, 5.588, 1e-12);
  EXPECT_EQ(a.hint.decDeg, -5.39);
  // 400 degrees is out of range, so the RA is rejected.
  a = fill({{"RA", "400"}, {"DEC", "-5.39"}});
  EXPECT_FALSE(a.hint.hasRaDec);
  EXPECT_EQ(a.hint.raHours, 0);
  // An empty OBJCTRA counts as missing.
  a = fill({{"OBJCTRA", ""}, {"RA", "15"}, {"OBJCTDEC", ""}, {"DEC", "+10 30"}});
  // The empty OBJCTRA falls back to RA 15° = 1 hour. DEC "+10 30" is read as sexagesimal: 10.5°.
  EXPECT_TRUE(a.hint.hasRaDec);
  EXPECT_EQ(a.hint.raHours, 1.0);
  EXPECT_EQ(a.hint.decDeg, 10.5);
}

TEST(FrameAstrometryTest, Exposure) {
  // A negative exposure is stored, but hasExposure stays false.
  FrameAstrometry a = fill({{"EXPTIME", "-1"}});
  EXPECT_EQ(a.exposureSec, -1);
  EXPECT_FALSE(a.hasExposure);
  a = fill({{"EXPOSURE", "120"}});
  EXPECT_EQ(a.exposureSec, 120);
  EXPECT_TRUE(a.hasExposure);
  // An EXPTIME that is no number falls back to EXPOSURE.
  a = fill({{"EXPTIME", "abc"}, {"EXPOSURE", "60"}});
  EXPECT_EQ(a.exposureSec, 60);
  EXPECT_TRUE(a.hasExposure);

  struct Case {
    const char* count;
    int frames;
  };
  // NCOMBINE rounds "24.5" to 25 and turns "1e9" into 0. hasSubExposure needs a positive frame
  // count and a positive SUBEXP.
  for (const Case c : {Case{"24.5", 25}, Case{"0", 0}, Case{"1e9", 0}, Case{"7", 7}}) {
    a = fill({{"NCOMBINE", c.count}, {"SUBEXP", "300"}});
    EXPECT_EQ(a.frameCount, c.frames) << c.count;
    EXPECT_EQ(a.hasSubExposure, c.frames > 0) << c.count;
  }
  a = fill({{"SUBEXP", "300"}});
  EXPECT_FALSE(a.hasSubExposure);
  a = fill({{"NCOMBINE", "4"}, {"SUBEXP", "0"}});
  EXPECT_FALSE(a.hasSubExposure);
}

TEST(FrameAstrometryTest, Optics) {
  // Scale is pixel size over focal length: 3.76 µm / 530 mm = 7.094e-6 rad = 0.00040648°
  // (1.4633″/pixel). Radius is the half diagonal, hypot(6248, 4176) / 2 ≈ 3757.5 pixels × scale ≈
  // 1.5274°.
  FrameAstrometry a = fill({{"FOCALLEN", "530"}, {"XPIXSZ", "3.76"}}, 6248, 4176);
  EXPECT_TRUE(a.hint.hasOptics && a.hint.hasScale && a.hint.hasRadius);
  EXPECT_NEAR(a.hint.scaleDegPerPixel, 0.00040648, 1e-8);
  EXPECT_NEAR(a.hint.scaleDegPerPixel * 3600, 1.4633, 1e-4);
  EXPECT_NEAR(a.hint.radiusDeg, 1.5274, 1e-4);

  // A zero focal length counts as optics present, but it yields no scale and no radius.
  a = fill({{"FOCALLEN", "0"}, {"XPIXSZ", "3.76"}});
  EXPECT_TRUE(a.hint.hasOptics);
  EXPECT_FALSE(a.hint.hasScale || a.hint.hasRadius);

  // FOCALLENGTH and PIXSIZE are accepted as alternative names.
  a = fill({{"FOCALLENGTH", "1000"}, {"PIXSIZE", "5"}});
  EXPECT_TRUE(a.hint.hasScale);
  EXPECT_EQ(a.hint.focalLengthMm, 1000);
  EXPECT_EQ(a.hint.pixelSizeUm, 5);
}

// The pointing hint (5.588 h) differs from CRVAL1 (150° = 10 h), so a test can tell which source
// filled the hint. These cards alone hold no CD or CDELT, so they are not yet a WCS.
FitsKeywords wcsKeywords() {
  return {{"OBJCTRA", "05 35 17.3"}, {"OBJCTDEC", "-05 23 28"}, {"CRVAL1", "150.0"},
          {"CRVAL2", "30.0"},        {"CRPIX1", "50.5"},        {"CRPIX2", "40.5"}};
}

TEST(FrameAstrometryTest, WcsFromCdelt) {
  FitsKeywords k = wcsKeywords();
  k["CDELT1"] = "-0.001";
  k["CDELT2"] = "0.002";
  k["CROTA2"] = "90";
  // A lone CD card is an incomplete CD set, so the CDELT/CROTA form is used instead.
  k["CD1_1"] = "5";  // replaced by the CDELT form: the CD set is incomplete
  FrameAstrometry a = fill(k, 100, 80);
  ASSERT_TRUE(a.wcs.ok);
  // CROTA2 = 90 gives cd11 = cdelt1·cos = 0, cd12 = −cdelt2·sin = −0.002, cd21 = cdelt1·sin =
  // −0.001 and cd22 = cdelt2·cos = 0.
  EXPECT_NEAR(a.wcs.cd11, 0, 1e-10);
  EXPECT_NEAR(a.wcs.cd12, -0.002, 1e-15);
  EXPECT_NEAR(a.wcs.cd21, -0.001, 1e-15);
  EXPECT_NEAR(a.wcs.cd22, 0, 1e-10);
  EXPECT_EQ(a.wcs.width, 100);
  EXPECT_EQ(a.wcs.height, 80);
  // The valid WCS replaces the OBJCTRA/OBJCTDEC hint.
  EXPECT_EQ(a.hint.raHours, 10.0);
  EXPECT_EQ(a.hint.decDeg, 30.0);
  EXPECT_DOUBLE_EQ(a.hint.scaleDegPerPixel, 0.0015);
  EXPECT_DOUBLE_EQ(a.hint.radiusDeg, a.wcs.radiusDeg());
  EXPECT_TRUE(a.hint.hasRadius);

  // When CROTA2 is absent, CROTA1 supplies the rotation.
  k.erase("CROTA2");
  k["CROTA1"] = "30";
  a = fill(k);
  EXPECT_NEAR(a.wcs.cd21, -0.001 * std::sin(30 * M_PI / 180), 1e-9);
}

TEST(FrameAstrometryTest, IncompleteWcsKeepsTheHint) {
  FitsKeywords k = wcsKeywords();
  k["CD1_1"] = "-0.001";
  k["CD1_2"] = "0";
  k["CD2_1"] = "0";
  FrameAstrometry a = fill(k);
  // Three of the four CD cards make no WCS, and the OBJCTRA hint survives.
  EXPECT_FALSE(a.wcs.ok);
  EXPECT_NEAR(a.hint.raHours, 5.58814, 1e-5);
  k["CD2_2"] = "0.001";
  // A full CD set without a CRPIX card is still rejected.
  k.erase("CRPIX2");
  EXPECT_FALSE(fill(k).wcs.ok);
}

TEST(FrameAstrometryTest, PcMatrixScaledByCdelt) {
  FitsKeywords k = wcsKeywords();
  k["CDELT1"] = "-0.0002";
  k["CDELT2"] = "0.0003";
  k["CROTA2"] = "45";  // PC takes precedence
  k["PC1_1"] = "0.8";
  k["PC1_2"] = "0.6";
  k["PC2_1"] = "-0.6";
  // Each PC row is scaled by its axis CDELT: cd11 = −0.0002·0.8, cd12 = −0.0002·0.6, cd21 =
  // 0.0003·−0.6, and cd22 = 0.0003·1 from the default PC2_2. CROTA2 is ignored.
  FrameAstrometry a = fill(k);  // PC2_2 missing: 1
  ASSERT_TRUE(a.wcs.ok);
  EXPECT_DOUBLE_EQ(a.wcs.cd11, -0.00016);
  EXPECT_DOUBLE_EQ(a.wcs.cd12, -0.00012);
  EXPECT_DOUBLE_EQ(a.wcs.cd21, -0.00018);
  EXPECT_DOUBLE_EQ(a.wcs.cd22, 0.0003);
  // The archive form PC00i00j.
  FitsKeywords old = wcsKeywords();
  old["CDELT1"] = "0.0001";
  old["CDELT2"] = "0.0001";
  // Only PC001001 is given, so PC2_2 defaults to 1 and cd22 = 0.0001.
  old["PC001001"] = "-1.0";
  a = fill(old);
  EXPECT_DOUBLE_EQ(a.wcs.cd11, -0.0001);
  EXPECT_DOUBLE_EQ(a.wcs.cd22, 0.0001);
  // A PC value that is no number gives no WCS.
  k["PC2_2"] = "x";
  EXPECT_FALSE(fill(k).wcs.ok);
}

TEST(FrameAstrometryTest, OnlyEquatorialTanIsAWcs) {
  struct Case {
    const char* ctype1;
    const char* ctype2;
    bool valid;
  };
  // CTYPE may be missing, lower case or carry -SIP. Other projections, galactic axes and swapped
  // axes are rejected. A CTYPE1 alone is accepted.
  const Case cases[] = {
      {nullptr, nullptr, true},
      {"RA---TAN", "DEC--TAN", true},
      {"RA---TAN-SIP", "DEC--TAN-SIP", true},
      {"ra---tan", "dec--tan", true},
      {"GLON-TAN", "GLAT-TAN", false},
      {"RA---SIN", "DEC--SIN", false},
      {"RA---TPV", "DEC--TPV", false},
      {"DEC--TAN", "RA---TAN", false},
      {"RA---TAN", nullptr, true},
      {"PIXEL", "PIXEL", false},
  };
  for (const Case& c : cases) {
    FitsKeywords k = wcsKeywords();
    k["CD1_1"] = "-2.5D-04";
    k["CD1_2"] = "0";
    k["CD2_1"] = "0";
    k["CD2_2"] = "2.5E-04";
    if (c.ctype1) k["CTYPE1"] = c.ctype1;
    if (c.ctype2) k["CTYPE2"] = c.ctype2;
    const FrameAstrometry a = fill(k);
    EXPECT_EQ(a.wcs.ok, c.valid) << (c.ctype1 ? c.ctype1 : "-");
    if (c.valid) {
      // -2.5D-04 is read with the D exponent.
      EXPECT_EQ(a.wcs.cd11, -2.5e-4);
      EXPECT_EQ(a.hint.raHours, 10.0);
    } else {
      EXPECT_NEAR(a.hint.raHours, 5.58814, 1e-5);  // the pointing hint is kept
      EXPECT_TRUE(a.hint.hasRaDec);
    }
  }
}

// Real headers: each either a TAN WCS matching astropy's core transformation,
// or, for other projections and sky systems, no WCS at all.
TEST(FrameAstrometryTest, RealHeadersAgreeWithAstropy) {
  const std::string wcsData = "/usr/lib/python3/dist-packages/astropy/wcs/tests/data/";
  const std::string solutions =
      test::testDataFile("python3-astroquery/usr/lib/python3/dist-packages/astroquery/"
                         "astrometry_net/tests/data/")
          .string();
  const std::string fv =
      test::testDataFile("ftools-fv/usr/share/doc/ftools-fv/examples/sample_data/").string();
  struct Case {
    std::string path;
    bool valid;
  };
  const std::vector<Case> cases = {
      {wcsData + "irac_sip.hdr", true},       {wcsData + "siponly.hdr", true},
      {wcsData + "too_many_pv.hdr", true},    {wcsData + "locale.hdr", true},
      {wcsData + "defunct_keywords.hdr", true},
      {wcsData + "sip.fits", true},           {wcsData + "ie6d07ujq_wcs.fits", true},
      {wcsData + "tpvonly.hdr", false},       {wcsData + "zpn-hole.hdr", false},
      {wcsData + "2wcses.hdr", false},        {fv + "ngc1316o.fit", false},
      {wcsData + "unit.hdr", false},          {wcsData + "3d_cd.hdr", false},
      {solutions + "test-wcs-sol.fit", true}, {solutions + "thumbnail-wcs-sol.fit", true},
  };
  // Every header file and the astropy module must be present before the script runs.
  for (const auto& c : cases) {
    REQUIRE_INPUT(std::filesystem::exists(c.path), c.path << " missing");
  }
  REQUIRE_INPUT(test::pythonHas({"astropy.wcs"}), "astropy missing");

  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  // The script prints RA and Dec as text pairs, three per file, in case order.
  std::istringstream reference(
      test::runPython(KELVO_SOURCE_DIR "/tests/fileIO/astropy_headers.py", paths));
  for (const auto& c : cases) {
    const std::string header = test::fitsHeaderFromTextFile(c.path);
    FitsKeywords keywords;
    parseFitsCards(reinterpret_cast<const uint8_t*>(header.data()), header.size(), c.path,
                   keywords);
    auto size = [&](const char* key) {
      // A header without NAXIS cards is treated as 100 × 100.
      return keywords.count(key) ? fitsLeadingInt(keywords[key]) : 100;
    };
    const int width = size("NAXIS1"), height = size("NAXIS2");
    FrameAstrometry a;
    fillAstrometry(keywords, width, height, a);
    EXPECT_EQ(a.wcs.ok, c.valid) << c.path;
    // The points are the first pixel (FITS pixels count from 1), an interior point and the far
    // corner.
    const double pixels[3][2] = {{1, 1}, {width / 2.0, height / 3.0}, {1.0 * width, 1.0 * height}};
    for (const auto& p : pixels) {
      std::string raText, decText;  // astropy may give nan for other projections
      // Each pair is read even when there is no WCS, which keeps the stream in step with the case
      // list.
      ASSERT_TRUE(reference >> raText >> decText);
      if (!a.wcs.ok) continue;
      const double ra = std::stod(raText), dec = std::stod(decText);
      const vec2 sky = a.wcs.pixelToSkyDeg(p[0], p[1]);
      // The RA difference is wrapped into ±180° by remainder and scaled by cos(dec), so it becomes
      // an on-sky distance. The bound is 0.2″.
      const double dRa = std::remainder(sky.x - ra, 360.0) * std::cos(dec * M_PI / 180);
      EXPECT_LT(std::hypot(dRa, sky.y - dec) * 3600, 0.2) << c.path << " " << p[0] << "," << p[1];
    }
  }
}

}  // namespace
}  // namespace kelvo

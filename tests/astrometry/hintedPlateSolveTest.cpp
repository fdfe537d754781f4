// The hinted plate solve: its preconditions in order, the 30-star rule and the WCS
// sanity checks at their boundaries, the angular distance against astropy, and a
// field solved against the database the installer put in from a loopback server.
#include "astrometry/hintedPlateSolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "astapInstallHarness.h"
#include "astrometry/astapInstall.h"
#include "plateSolver/solverScene.h"
#include "python.h"
#include "requireInput.h"
#include "scopedAppData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Used to make single WCS or hint fields non-finite so that the finiteness checks are the ones
// that fail.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// One arcsecond in degrees, so 2 * kArcsec is the 2"/px scale that baseWcs and baseHint share.
constexpr double kArcsec = 1.0 / 3600;

// 576 x 432 pixels at 2"/px: half the diagonal is 360 pixels, 0.2 degrees. North up,
// east left, reference pixel at the centre of RA 150, Dec 30.
WCSModel baseWcs() {
  WCSModel w;
  w.ok = true;
  w.width = 576;
  w.height = 432;
  w.crval1 = 150;
  w.crval2 = 30;
  // The reference pixel is (576 + 1) / 2 by (432 + 1) / 2, the centre in 1-based pixel
  // coordinates, the same centre the solve test later computes as (width + 1) / 2.
  w.crpix1 = 288.5;
  w.crpix2 = 216.5;
  // The negative cd11 makes RA grow towards smaller x (east left) and the positive cd22 makes Dec
  // grow with y (north up), both at 2"/px.
  w.cd11 = -2 * kArcsec;
  w.cd22 = 2 * kArcsec;
  return w;
}

// Agrees with baseWcs: 10 hours is RA 150 degrees (10 * 15), with the same Dec and scale, so the
// base case has zero centre offset and a scale ratio of exactly 1.
SkyFieldHint baseHint() {
  SkyFieldHint h;
  h.raHours = 10;
  h.decDeg = 30;
  h.scaleDegPerPixel = 2 * kArcsec;
  h.hasRaDec = h.hasScale = true;
  return h;
}

// Each case starts from baseWcs, baseHint and a 5 degree radius and applies one edit. The "at" and
// "beyond" pairs bracket a limit by beyond. The centre cases show the accepted offset lies between
// 5.1 and 5.25 degrees at radius 5 and between 0.29 and 0.31 degrees at radius 0.
TEST(ValidateHintedPlateSolveWcs, ChecksAtTheirBoundaries) {
  const std::string reference = "WCS reference pixel is unreasonably far outside the image";
  const std::string scale2x = "WCS pixel scale differs from the supplied hint by more than 2x";
  const std::string outside = "WCS centre falls outside the requested search area";
  // w and h copy baseWcs's size for the lambdas. beyond = 1e-6 moves a value just past the limit
  // that the matching "at" case shows still passes: CRPIX1 up to 1.25 * 576 + 1 = 721 and CRPIX2
  // down to -0.25 * 432 = -108.
  const double w = 576, h = 432, beyond = 1e-6;
  struct Case {
    std::string what;
    std::function<void(WCSModel&, SkyFieldHint&, double&)> edit;
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {"base", [](WCSModel&, SkyFieldHint&, double&) {}, ""},
      {"not ok", [](WCSModel& m, SkyFieldHint&, double&) { m.ok = false; }, "invalid WCS dimensions"},
      {"no height", [](WCSModel& m, SkyFieldHint&, double&) { m.height = 0; }, "invalid WCS dimensions"},
      {"NaN CD", [](WCSModel& m, SkyFieldHint&, double&) { m.cd21 = kNaN; }, "WCS contains a non-finite value"},
      {"infinite CRPIX", [](WCSModel& m, SkyFieldHint&, double&) { m.crpix2 = INFINITY; },
       "WCS contains a non-finite value"},
      {"RA 360", [](WCSModel& m, SkyFieldHint&, double&) { m.crval1 = 360; },
       "WCS centre is outside celestial coordinate bounds"},
      {"Dec 90.5", [](WCSModel& m, SkyFieldHint&, double&) { m.crval2 = -90.5; },
       "WCS centre is outside celestial coordinate bounds"},
      {"CRPIX1 at 1.25 W + 1", [=](WCSModel& m, SkyFieldHint&, double&) { m.crpix1 = 1.25 * w + 1; }, ""},
      {"CRPIX1 beyond", [=](WCSModel& m, SkyFieldHint&, double&) { m.crpix1 = 1.25 * w + 1 + beyond; }, reference},
      {"CRPIX2 at -0.25 H", [=](WCSModel& m, SkyFieldHint&, double&) { m.crpix2 = -0.25 * h; }, ""},
      {"CRPIX2 beyond", [=](WCSModel& m, SkyFieldHint&, double&) { m.crpix2 = -0.25 * h - beyond; }, reference},
      {"singular", [](WCSModel& m, SkyFieldHint&, double&) { m.cd12 = m.cd11; m.cd22 = m.cd21 = 0; },
       "WCS CD matrix is singular"},
      {"scale 3601\"", [](WCSModel& m, SkyFieldHint& s, double&) {
         // 3601" is just over one degree per pixel. hasScale is cleared so that the comparison
         // with the hint is out of play and only the absolute scale bound decides.
         m.cd11 = -3601 * kArcsec, m.cd22 = 3601 * kArcsec, s.hasScale = false; }, "WCS pixel scale is unreasonable"},
      {"scale 2.1x", [](WCSModel&, SkyFieldHint& s, double&) { s.scaleDegPerPixel /= 2.1; }, scale2x},
      {"scale 2.1x, no has-scale", [](WCSModel&, SkyFieldHint& s, double&) {
         // With hasScale false the same 2.1x mismatch that fails above passes, so the hint's scale
         // is only compared when its flag is set.
         s.scaleDegPerPixel /= 2.1, s.hasScale = false; }, ""},
      {"scale 2x", [](WCSModel&, SkyFieldHint& s, double&) { s.scaleDegPerPixel /= 2; }, ""},
      {"scale 0.49x", [](WCSModel&, SkyFieldHint& s, double&) { s.scaleDegPerPixel /= 0.49; }, scale2x},
      {"centre 5.1 deg off, radius 5", [](WCSModel& m, SkyFieldHint&, double& r) { m.crval2 = 35.1, r = 5; }, ""},
      {"centre 5.25 deg off, radius 5", [](WCSModel& m, SkyFieldHint&, double& r) { m.crval2 = 35.25, r = 5; },
       outside},
      {"centre 0.29 deg off, radius 0", [](WCSModel& m, SkyFieldHint&, double& r) { m.crval2 = 30.29, r = 0; }, ""},
      {"centre 0.31 deg off, radius 0", [](WCSModel& m, SkyFieldHint&, double& r) { m.crval2 = 30.31, r = 0; },
       outside},
      {"far, no has-RA/Dec", [](WCSModel& m, SkyFieldHint& s, double&) { m.crval2 = 60, s.hasRaDec = false; }, ""},
      // Distortion that runs away towards the corners while the centre stays put.
      {"corner not finite", [](WCSModel& m, SkyFieldHint& s, double&) {
         // Dec 0 for both WCS and hint keeps the centre inside the search area. Order-2 SIP with 3
         // x 3 = 9 coefficients per axis, two of them 1e306, is meant to push the corner positions
         // out of the finite range so that only the corner check can fail.
         m.crval2 = s.decDeg = 0, m.hasSip = true, m.sipOrders = {2, 2, 0, 0};
         m.sipA.assign(9, 0), m.sipB.assign(9, 0), m.sipA[6] = 1e306, m.sipB[2] = 1e306; },
       "WCS produces an invalid image corner"},
  };
  // The loop runs every case from the table above.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WCSModel wcs = baseWcs();
    SkyFieldHint hint = baseHint();
    double radius = 5;
    c.edit(wcs, hint, radius);
    // Preset so that a passing case can show the validator left error alone, while a failing one
    // must overwrite it with exactly the expected text.
    std::string error = "untouched";
    const bool passed = validateHintedPlateSolveWcs(wcs, hint, radius, error);
    EXPECT_EQ(passed, c.error.empty());
    EXPECT_EQ(error, c.error.empty() ? "untouched" : c.error);
  }
}

// Each pair is RA1, Dec1, RA2, Dec2 in degrees. The set covers identical points, the RA 0/360
// wrap, points near and at both poles, antipodal points and a tiny offset. The result must agree
// with astropy within 0.02 degrees.
TEST(AngularSeparation, AgreesWithAstropy) {
  REQUIRE_INPUT(test::pythonHas({"astropy"}), "Debian's python3-astropy");
  const double pairs[][4] = {
      {0, 0, 0, 0},         {150, 30, 150, 35.1}, {359.9, 10, 0.1, 10}, {10, 89.9, 190, 89.9},
      {0, -90, 123, 90},    {45, 0, 225, 0},      {12.5, -33, 200.25, 61}, {300, 45, 300.001, 45.001},
      {83.8, -5.4, 88.8, 7.4}, {0, 0, 90, 0},
  };
  std::vector<std::string> args;
  for (const auto& p : pairs) {
    std::ostringstream pair;
    // 17 significant digits round-trip a double exactly, so the script receives the same inputs as
    // angular_separation_deg.
    pair.precision(17);
    pair << p[0] << "," << p[1] << "," << p[2] << "," << p[3];
    args.push_back(pair.str());
  }
  // The script's output is read as one separation per pair, in the same order the pairs were
  // passed.
  std::istringstream astropy(test::runPython(KELVO_SOURCE_DIR "/tests/astrometry/separation.py", args));
  for (const auto& p : pairs) {
    double expected = 0;
    ASSERT_TRUE(astropy >> expected);
    EXPECT_NEAR(angular_separation_deg(p[0], p[1], p[2], p[3]), expected, 0.02)
        << p[0] << " " << p[1] << " " << p[2] << " " << p[3];
  }
}

// Builds a solved result with the base WCS, so the cases differ only in the verified count or in
// the fields they edit afterwards.
plateSolver::SolveResult solvedWith(int verified) {
  plateSolver::SolveResult r;
  r.solved = true;
  r.wcs = baseWcs();
  r.diagnostics.verified = verified;
  return r;
}

TEST(HintedPlateSolveAccept, VerifiedStarsAndCancellation) {
  HintedPlateSolveRequest request;
  request.hint = baseHint();
  request.searchRadiusDeg = 5;
  // 1 and 29 verified stars are rejected while 30 and 0 are accepted, so a count of zero is not
  // held to the 30-star rule. A cancelled or failed result keeps its own error text, or
  // "cancelled" when it has none.
  const struct {
    std::string what;
    plateSolver::SolveResult result;
    bool solved;
    std::string error;
  } cases[] = {
      {"29 verified", solvedWith(29), false, "solution has fewer than 30 verified stars"},
      {"1 verified", solvedWith(1), false, "solution has fewer than 30 verified stars"},
      {"30 verified", solvedWith(30), true, ""},
      {"0 verified", solvedWith(0), true, ""},
      {"30 verified, bad WCS", [] { auto r = solvedWith(30); r.wcs.crval1 = -1; return r; }(), false,
       "WCS centre is outside celestial coordinate bounds"},
      {"cancelled", [] { auto r = solvedWith(40); r.cancelled = true; return r; }(), false, "cancelled"},
      {"cancelled with a text", [] { auto r = solvedWith(0); r.solved = false, r.cancelled = true, r.error = "stopped"; return r; }(),
       false, "stopped"},
      {"solver failure", [] { auto r = solvedWith(0); r.solved = false, r.error = "no match"; return r; }(), false,
       "no match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the acceptance step is tested here, on a hand-made solver result, without running any
    // solver.
    const HintedPlateSolveResult r = detail::acceptSolve(c.result, request);
    EXPECT_EQ(r.solved, c.solved);
    // The cancelled flag and the verified count are carried through unchanged, whatever the
    // outcome.
    EXPECT_EQ(r.cancelled, c.result.cancelled);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.diagnostics.verified, c.result.diagnostics.verified);
  }
}

TEST(HintedPlateSolve, PreconditionsInOrder) {
  test::ScopedAppData appData;
  const std::atomic<bool> cancel{false};
  HintedPlateSolveRequest bad;  // no buffer, no hint
  // A request with neither a buffer nor a hint still reports the missing ASTAP first, so the
  // install check comes before the other checks.
  EXPECT_EQ(runHintedPlateSolve(bad, cancel).error, "ASTAP is not installed");

  // An empty d05 database in the scoped app data is enough to get past the install check, so the
  // cases below reach the buffer and hint checks.
  test::writeStarDatabase(appData.folder() / "astap_catalog", "d05", {});
  HintedPlateSolveRequest good;
  good.width = good.height = 100;
  // 100 * 100 = 10000 values, one per pixel. The "9999 values" case shows the buffer must hold
  // exactly width * height.
  good.luminance.assign(10000, 1.0f);
  good.hint = baseHint();
  good.searchRadiusDeg = 5;
  const struct {
    std::string what;
    std::function<void(HintedPlateSolveRequest&)> edit;
    std::string error;
  } cases[] = {
      {"no buffer", [](HintedPlateSolveRequest& r) { r.luminance.clear(); }, "plate solve requires a luminance pixel buffer"},
      {"9999 values", [](HintedPlateSolveRequest& r) { r.luminance.pop_back(); }, "plate solve requires a luminance pixel buffer"},
      {"width 0", [](HintedPlateSolveRequest& r) { r.width = 0; }, "plate solve requires a luminance pixel buffer"},
      {"no scale flag", [](HintedPlateSolveRequest& r) { r.hint.hasScale = false; }, "hinted solve requires RA, Dec, and pixel scale"},
      {"scale 0", [](HintedPlateSolveRequest& r) { r.hint.scaleDegPerPixel = 0; }, "hinted solve requires RA, Dec, and pixel scale"},
      {"no RA/Dec flag", [](HintedPlateSolveRequest& r) { r.hint.hasRaDec = false; }, "hinted solve requires RA, Dec, and pixel scale"},
      {"NaN RA", [](HintedPlateSolveRequest& r) { r.hint.raHours = kNaN; }, "hinted solve requires RA, Dec, and pixel scale"},
      {"NaN scale", [](HintedPlateSolveRequest& r) { r.hint.scaleDegPerPixel = kNaN; }, "hinted solve requires RA, Dec, and pixel scale"},
      {"infinite Dec", [](HintedPlateSolveRequest& r) { r.hint.decDeg = INFINITY; }, "hinted solve requires RA, Dec, and pixel scale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case edits its own copy of the valid request, so exactly one precondition is broken at
    // a time.
    HintedPlateSolveRequest request = good;
    c.edit(request);
    const HintedPlateSolveResult r = runHintedPlateSolve(request, cancel);
    EXPECT_FALSE(r.solved);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(HintedPlateSolve, SolvesAgainstTheInstalledDatabase) {
  test::ScopedAppData appData;
  test::TempDir work;
  test::SceneSpec spec;
  const test::Scene scene = test::makeScene(spec, work.path());
  // Installs the database through the real installer, which downloads a d05 archive of the scene's
  // sky from a local server answering 200.
  test::AstapInstallHarness install(
      test::serve(test::httpReply(200, test::d05Archive(work.path() / "archive", scene.sky))));
  install.start();
  ASSERT_TRUE(install.pumpUntil());
  // The first completion report must be a success, and its second member is shown as the reason if
  // it is not.
  ASSERT_TRUE(install.done[0].first) << install.done[0].second;

  HintedPlateSolveRequest request;
  request.width = spec.width;
  request.height = spec.height;
  request.luminance = scene.field.luminance();
  // The hint is 0.3 degrees off in RA and 0.2 degrees off in Dec, well inside the 5 degree search
  // radius.
  request.hint.raHours = (spec.raDeg + 0.3) / 15;
  request.hint.decDeg = spec.decDeg - 0.2;
  request.hint.scaleDegPerPixel = spec.arcsecPerPixel * kArcsec;
  request.hint.hasRaDec = request.hint.hasScale = true;
  request.searchRadiusDeg = 5;
  const std::atomic<bool> cancel{false};
  const HintedPlateSolveResult hinted = runHintedPlateSolve(request, cancel);
  ASSERT_TRUE(hinted.solved) << hinted.error;
  EXPECT_TRUE(hinted.error.empty());
  EXPECT_GE(hinted.diagnostics.verified, 30);

  // Runs plateSolver::solve directly on the same pixels and hint, against the scene's own
  // database.
  plateSolver::SolveInput direct;
  direct.pixels = request.luminance;
  direct.width = spec.width;
  direct.height = spec.height;
  direct.hint = request.hint;
  direct.searchRadiusDeg = 5;
  direct.catalogDir = scene.database.string();
  const plateSolver::SolveResult solved = plateSolver::solve(direct, cancel);
  ASSERT_TRUE(solved.solved) << solved.error;
  const WCSModel &a = hinted.wcs, &b = solved.wcs;
  // Exact equality: the hinted path on the installed database must give bit-for-bit the same WCS
  // and verified count as the direct solve.
  EXPECT_EQ(std::vector<double>({a.crval1, a.crval2, a.crpix1, a.crpix2, a.cd11, a.cd12, a.cd21, a.cd22}),
            std::vector<double>({b.crval1, b.crval2, b.crpix1, b.crpix2, b.cd11, b.cd12, b.cd21, b.cd22}));
  EXPECT_EQ(hinted.diagnostics.verified, solved.diagnostics.verified);
  // And it is the sky's own WCS, near enough.
  const vec2 centre = a.pixelToSkyDeg((spec.width + 1) / 2.0, (spec.height + 1) / 2.0);
  // The tolerance is two pixels at the scene's scale plus 0.001 degrees.
  EXPECT_LT(angular_separation_deg(centre.x, centre.y, spec.raDeg, spec.decDeg), 2 * spec.arcsecPerPixel * kArcsec + 0.001);
}

// A damaged area file under the field fails the solve with the reader's reason and the
// file's name, at once, instead of a search that finds nothing.
TEST(HintedPlateSolve, NamesADamagedAreaFile) {
  test::ScopedAppData appData;
  test::TempDir work;
  test::SceneSpec spec;
  spec.width = 480;
  spec.height = 360;
  const test::Scene scene = test::makeScene(spec, work.path());
  // The database is written straight into the catalog folder, without going through the installer.
  const fs::path catalog = astapCatalogDir();
  test::writeStarDatabase(catalog, "d05", scene.sky);
  const test::AreaId id = test::areaOf(spec.raDeg, spec.decDeg);
  char name[32];
  // The area file's name is built from the ring and index of the area under the field centre, each
  // as two digits.
  std::snprintf(name, sizeof name, "d05_%02d%02d.1476", id.ring, id.index);
  const fs::path area = catalog / name;
  // The healthy bytes are read once so that each case can restore the file before damaging it.
  const std::string healthy = [&] {
    std::ifstream in(area, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();

  HintedPlateSolveRequest request;
  request.width = spec.width;
  request.height = spec.height;
  request.luminance = scene.field.luminance();
  request.hint.raHours = spec.raDeg / 15;
  request.hint.decDeg = spec.decDeg;
  request.hint.scaleDegPerPixel = spec.arcsecPerPixel * kArcsec;
  request.hint.hasRaDec = request.hint.hasScale = true;
  request.searchRadiusDeg = 5;
  const std::atomic<bool> cancel{false};
  // The undamaged database must solve, so each failure below can only come from the damage.
  ASSERT_TRUE(runHintedPlateSolve(request, cancel).solved);

  const struct {
    std::string what;
    std::function<void()> damage;
    std::string reason;
  } cases[] = {
      {"record size 7", [&] { std::string b = healthy; b[109] = 7; std::ofstream(area, std::ios::binary) << b; },
       "unsupported catalog record size 7"},
      {"cut inside the header", [&] { fs::resize_file(area, 60); }, "truncated (60 bytes)"},
      {"emptied", [&] { fs::resize_file(area, 0); }, "truncated (0 bytes)"},
      {"64 GiB sparse", [&] { fs::resize_file(area, uint64_t(64) << 30); }, "too large (68719476736 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores the healthy file, so the cases do not depend on their order.
    std::ofstream(area, std::ios::binary | std::ios::trunc) << healthy;
    c.damage();
    const HintedPlateSolveResult r = runHintedPlateSolve(request, cancel);
    EXPECT_FALSE(r.solved);
    // rfind with position 0 is a prefix test: the error must begin with the file's full path.
    EXPECT_EQ(r.error.rfind("star database file " + area.string() + ": ", 0), 0u) << r.error;
    // Only the reason is matched as a substring. For the sparse case, 64 << 30 = 68719476736, so
    // the reported byte count must appear in full.
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
  }
}

}  // namespace
}  // namespace kelvo

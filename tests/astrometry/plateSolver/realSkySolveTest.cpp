// plateSolver::solve on real photographs: Debian's stellarium-data ships pictures of
// nebulae and clusters with the sky their corners span (IC 1396: 3.4 degrees across,
// about 12"/px), and the star catalogues a star database of their sky is written from.
#include "astrometry/plateSolver/solve.h"

#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "astrometry/astapInstall.h"
#include "astrometry/hintedPlateSolve.h"
#include "requireInput.h"
#include "scopedAppData.h"
#include "starDatabaseWriter.h"
#include "stellariumPictures.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using namespace plateSolver;

const fs::path kStellarium = "stellarium-data/usr/share/stellarium";
constexpr double kDeg = M_PI / 180;

// The picture's centre and scale, as its solution from the exact centre gives them.
constexpr double kCentreRa = 324.837, kCentreDec = 57.463, kArcsecPerPixel = 11.96;

// Every star of the package's catalogues within radiusDeg of the centre.
std::vector<test::SkyStar> realSky(double raDeg, double decDeg, double radiusDeg) {
  return test::stellariumSky(test::testDataFile(kStellarium / "stars/default"), raDeg, decDeg, radiusDeg);
}

TEST(RealSkySolveTest, CatalogueHoldsTheBrightStarsWhereTheyAre) {
  REQUIRE_INPUT(fs::exists(test::testDataFile(kStellarium / "stars/default")), "stellarium-data missing");
  // Vega and Sirius, the brightest stars within half a degree of where they stand.
  struct Case {
    const char* name;
    double raDeg, decDeg, mag;
  };
  for (const Case c : {Case{"Vega", 279.2347, 38.7837, 0.03}, Case{"Sirius", 101.2872, -16.7161, -1.46}}) {
    const std::vector<test::SkyStar> near = realSky(c.raDeg, c.decDeg, 0.5);
    ASSERT_FALSE(near.empty()) << c.name;
    const test::SkyStar* brightest = &near[0];
    for (const test::SkyStar& s : near) {
      if (s.mag < brightest->mag) brightest = &s;
    }
    EXPECT_NEAR(brightest->raDeg, c.raDeg, 0.01) << c.name;
    EXPECT_NEAR(brightest->decDeg, c.decDeg, 0.01) << c.name;
    EXPECT_NEAR(brightest->mag, c.mag, 0.1) << c.name;
  }
}

TEST(RealSkySolveTest, CoarseFieldSolvesFromHintsNearItsCentre) {
  const fs::path png = test::testDataFile(kStellarium / "nebulae/default/ic1396.png");
  REQUIRE_INPUT(fs::exists(png), "stellarium-data missing: " << png);
  test::TempDir dir;
  test::writeStarDatabase(dir.path() / "db", "d05", realSky(kCentreRa, kCentreDec, 9));
  const test::GreyPicture picture = test::greyPicture(png);
  ASSERT_EQ(picture.width, 1024);
  // As shown and mirrored top to bottom (as a FITS file written from it holds it).
  test::GreyPicture mirrored = picture;
  for (int y = 0; y < picture.height; ++y) {
    std::copy_n(&picture.grey[size_t(picture.height - 1 - y) * size_t(picture.width)], picture.width,
                &mirrored.grey[size_t(y) * size_t(picture.width)]);
  }
  const std::atomic<bool> cancel = false;
  for (const test::GreyPicture* p : {&picture, static_cast<const test::GreyPicture*>(&mirrored)}) {
    for (const double offsetDeg : {0.0, 0.5, 1.0}) {
      for (int direction = 0; direction < (offsetDeg > 0 ? 8 : 1); ++direction) {
        const double angle = direction * 45 * kDeg;
        const double hintDec = kCentreDec + offsetDeg * std::sin(angle);
        const double hintRa = kCentreRa + offsetDeg * std::cos(angle) / std::cos(hintDec * kDeg);
        SolveInput input;
        input.pixels = p->grey;
        input.width = p->width;
        input.height = p->height;
        input.hint.raHours = hintRa / 15;
        input.hint.decDeg = hintDec;
        input.hint.scaleDegPerPixel = kArcsecPerPixel / 3600;
        input.hint.hasRaDec = input.hint.hasScale = true;
        input.searchRadiusDeg = 5;
        input.catalogDir = (dir.path() / "db").string();
        const SolveResult r = solve(std::move(input), cancel);
        const std::string what = std::string(p == &picture ? "shown" : "mirrored") + ", hint " +
                                 std::to_string(offsetDeg) + " deg at " + std::to_string(direction * 45);
        ASSERT_TRUE(r.solved) << what << ": " << r.error;
        const vec2 centre = r.wcs.pixelToSkyDeg((p->width + 1) / 2.0, (p->height + 1) / 2.0);
        EXPECT_NEAR(centre.x, kCentreRa, 0.02 / std::cos(kCentreDec * kDeg)) << what;
        EXPECT_NEAR(centre.y, kCentreDec, 0.02) << what;
        EXPECT_NEAR(r.wcs.pixelScaleDeg() * 3600 / kArcsecPerPixel, 1, 0.01) << what;
        EXPECT_GE(r.diagnostics.verified, 60) << what;
      }
    }
  }
}

TEST(RealSkySolveTest, PhotographsSolveFromHintsAroundThem) {
  // Hints up to a degree off photographs 1.5 to 3.3 degrees high, turned by quarter
  // turns, where the image quads of exactly the depth counted around the hint find the
  // field and those of the depth's step, or of the depth a cell counts, do not; and a
  // few the other way round. Each solves where the truth, the picture solved from the
  // centre of its corners, puts it.
  struct Hint {
    const char* picture;
    int quarter;
    double offsetDeg, bearingDeg;
  };
  const Hint hints[] = {{"pleiades.png", 3, 1, 135}, {"pleiades.png", 0, 0.75, 45}, {"pleiades.png", 3, 0.5, 0},
                        {"n2244.png", 0, 1, 270},    {"n2244.png", 2, 0.5, 315},    {"n6188.png", 2, 0.25, 315},
                        {"n6188.png", 1, 0.5, 225},  {"ic434.png", 1, 0.75, 90},    {"ic434.png", 3, 0.25, 315},
                        {"m31.png", 3, 0.5, 270},    {"m8.png", 3, 0.5, 180}};
  const fs::path stellarium = test::testDataFile(kStellarium);
  REQUIRE_INPUT(fs::exists(stellarium / "nebulae/default/textures.json"), "stellarium-data missing");
  const std::vector<test::StellariumPicture> pictures =
      test::stellariumPictures(stellarium / "nebulae/default/textures.json");
  test::TempDir dir;
  std::map<std::string, test::HintedPicture> solvable;
  for (const Hint& h : hints) {
    auto found = solvable.find(h.picture);
    if (found == solvable.end()) {
      const auto named = std::find_if(pictures.begin(), pictures.end(),
                                      [&](const test::StellariumPicture& p) { return p.name == h.picture; });
      ASSERT_NE(named, pictures.end()) << h.picture;
      // The database reaches as far as a sweep of hints up to 2 degrees off searches.
      found = solvable.emplace(h.picture, test::hintedPicture(stellarium, *named, dir.path() / h.picture, 2, 5)).first;
      ASSERT_TRUE(found->second.truth.solved) << h.picture << ": " << found->second.truth.error;
    }
    const test::HintedPicture& p = found->second;
    const SolveResult r = test::solveFromHint(p, h.quarter, h.offsetDeg, h.bearingDeg, 5, 0);
    const std::string what = std::string(h.picture) + " turned " + std::to_string(h.quarter * 90) + ", hint " +
                             std::to_string(h.offsetDeg) + " deg off at " + std::to_string(h.bearingDeg);
    EXPECT_TRUE(r.solved) << what << ": " << r.error;
    if (r.solved) {
      EXPECT_LT(test::pixelsOffTruth(p, r.wcs, h.quarter), 2.0) << what;
    }
  }
}

TEST(RealSkySolveTest, ChanceMatchesAreNoSolution) {
  // Photographs hinted where the search cannot verify their own sky but a few quads of
  // another place agree by chance: a solution verified loosely at the widest match
  // radius, its pairs no more than the field's density gives by chance, was reported
  // as the place. Both the solver on a database folder and the application's hinted
  // solve on the installed database give no solution, or the picture's own where the
  // search reaches it.
  struct Hint {
    const char* picture;
    int quarter;
    double offsetDeg, bearingDeg, radiusDeg;
  };
  // A cluster field matched at 0.89 of its scale, and a Milky Way field at 1.7 times,
  // which the hinted solve's check of twice the hint does not catch.
  const Hint hints[] = {{"n3114.png", 0, 0.25, 45, 15}, {"n6960.png", 0, 0.25, 225, 30}};
  const fs::path stellarium = test::testDataFile(kStellarium);
  REQUIRE_INPUT(fs::exists(stellarium / "nebulae/default/textures.json"), "stellarium-data missing");
  const std::vector<test::StellariumPicture> pictures =
      test::stellariumPictures(stellarium / "nebulae/default/textures.json");
  test::TempDir dir;
  test::ScopedAppData appData;
  const std::atomic<bool> cancel = false;
  for (const Hint& h : hints) {
    const auto named = std::find_if(pictures.begin(), pictures.end(),
                                    [&](const test::StellariumPicture& p) { return p.name == h.picture; });
    ASSERT_NE(named, pictures.end()) << h.picture;
    // The database the hint sweep (bench/solveSweep.sh) writes for hints up to 2
    // degrees off and a search radius of 30.
    const test::HintedPicture p = test::hintedPicture(stellarium, *named, dir.path() / h.picture, 2, 30);
    const std::string what = std::string(h.picture) + " turned " + std::to_string(h.quarter * 90) + ", hint " +
                             std::to_string(h.offsetDeg) + " deg off at " + std::to_string(h.bearingDeg) +
                             ", radius " + std::to_string(h.radiusDeg);

    const SolveResult direct = test::solveFromHint(p, h.quarter, h.offsetDeg, h.bearingDeg, h.radiusDeg, 0);
    if (direct.solved) {
      EXPECT_LE(test::pixelsOffTruth(p, direct.wcs, h.quarter), p.referencePixels)
          << what << ": " << direct.diagnostics.summary;
    }

    fs::remove_all(astapCatalogDir());
    fs::create_directories(astapCatalogDir());
    for (const auto& file : fs::directory_iterator(p.database)) {
      fs::create_hard_link(file.path(), astapCatalogDir() / file.path().filename());
    }
    const test::GreyPicture turned = test::turnedPicture(p.grey, h.quarter);
    const vec2 centre = p.reference.pixelToSkyDeg((p.grey.width + 1) / 2.0, (p.grey.height + 1) / 2.0);
    const auto [ra, dec] = test::skyPointFrom(centre.x, centre.y, h.offsetDeg, h.bearingDeg);
    HintedPlateSolveRequest request;
    request.width = turned.width;
    request.height = turned.height;
    request.luminance = turned.grey;
    request.hint.raHours = ra / 15;
    request.hint.decDeg = dec;
    request.hint.scaleDegPerPixel = p.arcsecPerPixel / 3600;
    request.hint.hasRaDec = request.hint.hasScale = true;
    request.searchRadiusDeg = h.radiusDeg;
    const HintedPlateSolveResult hinted = runHintedPlateSolve(std::move(request), cancel);
    EXPECT_EQ(hinted.solved, direct.solved) << what << ": " << hinted.error;
    if (hinted.solved) {
      EXPECT_LE(test::pixelsOffTruth(p, hinted.wcs, h.quarter), p.referencePixels)
          << what << ": " << hinted.diagnostics.summary;
    }
  }
}

}  // namespace
}  // namespace kelvo

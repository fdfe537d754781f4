// The synthetic star database and fields checked from outside, and our solutions set
// beside the peers': ASTAP's solver on the written database and astrometry.net's
// solve-field on an index built from the same sky solve the same files, and every
// WCS, read back through astropy, lands within an arcsecond of the truth and of ours.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "astrometry/plateSolver/solve.h"
#include "peerSolvers.h"
#include "python.h"
#include "requireInput.h"
#include "solverScene.h"

namespace kelvo {
namespace {

using test::framePoints;

// Largest distance in arcseconds between the truth (memory rows) and a peer's WCS
// file (FITS rows) over the centre and the corners.
double worstPeerOffset(const test::Scene& scene, const std::filesystem::path& wcs) {
  const int w = scene.spec.width, h = scene.spec.height;
  std::vector<std::pair<double, double>> fitsRows;
  for (const auto& [x, y] : framePoints(w, h)) fitsRows.push_back({x, h + 1 - y});
  const std::vector<test::SkyPoint> peer = test::skyThroughWcsFile(wcs, fitsRows);
  EXPECT_EQ(peer.size(), fitsRows.size());
  double worst = 0;
  for (size_t k = 0; k < peer.size(); ++k) {
    const auto [x, y] = framePoints(w, h)[k];
    const vec2 truth = scene.truth.pixelToSkyDeg(x, y);
    worst = std::max(worst, test::arcsecBetween(truth.x, truth.y, peer[k].raDeg, peer[k].decDeg));
  }
  return worst;
}

TEST(PeerSolveTest, AstapSolvesARenderedFieldOnTheWrittenDatabase) {
  REQUIRE_INPUT(test::toolInstalled("astap_cli"), "astap_cli missing");
  REQUIRE_INPUT(test::pythonHas({"astropy"}), "astropy missing");
  test::TempDir dir;
  const test::Scene scene = test::makeScene({}, dir.path());
  const auto wcs = test::astapSolve(scene.fits, scene.database, 150.2, 30.1,
                                    scene.fovHeightDeg(), 2);
  ASSERT_FALSE(wcs.empty());
  const vec2 centre = scene.truth.pixelToSkyDeg((scene.spec.width + 1) / 2.0,
                                                (scene.spec.height + 1) / 2.0);
  EXPECT_NEAR(centre.x, 150, 1e-6);
  EXPECT_LT(worstPeerOffset(scene, wcs), 1.0);
}

class PeerSolveTable : public testing::TestWithParam<size_t> {};

TEST_P(PeerSolveTable, PeersAgreeWithOurSolution) {
  REQUIRE_INPUT(test::toolInstalled("astap_cli"), "astap_cli missing");
  REQUIRE_INPUT(test::toolInstalled("solve-field") && test::toolInstalled("build-astrometry-index"),
                "astrometry.net missing");
  REQUIRE_INPUT(test::pythonHas({"astropy"}), "astropy missing");
  const test::SolveCase c = test::solveCases()[GetParam()];
  test::TempDir dir;
  const test::Scene scene = test::makeScene(c.spec, dir.path());

  plateSolver::SolveInput input;
  input.pixels = scene.field.luminance();
  input.width = c.spec.width;
  input.height = c.spec.height;
  input.hint.raHours = c.hintRaDeg() / 15;
  input.hint.decDeg = c.hintDecDeg();
  input.hint.scaleDegPerPixel = c.spec.arcsecPerPixel / 3600;
  input.hint.hasRaDec = input.hint.hasScale = true;
  input.searchRadiusDeg = 5;
  input.catalogDir = scene.database.string();
  const std::atomic<bool> cancel = false;
  const plateSolver::SolveResult ours = plateSolver::solve(input, cancel);
  ASSERT_TRUE(ours.solved) << ours.error;

  const auto astap = test::astapSolve(scene.fits, scene.database, c.hintRaDeg(), c.hintDecDeg(),
                                      scene.fovHeightDeg(), 5);
  ASSERT_FALSE(astap.empty()) << c.what;
  test::TempDir indexDir;
  const auto solveField = test::solveFieldSolve(scene.fits, scene.sky, indexDir.path(), c.hintRaDeg(),
                                                c.hintDecDeg(), c.spec.arcsecPerPixel, 5);
  ASSERT_FALSE(solveField.empty()) << c.what;

  test::Scene oursAsTruth = scene;
  oursAsTruth.truth = ours.wcs;
  // ASTAP's CD matrix turns by about 0.05 degrees at Dec 89.5 even from an exact hint
  // (1.6" at the corners); it is held to 2" there.
  const double astapLimit = std::fabs(c.spec.decDeg) > 89 ? 2.0 : 1.0;
  for (const auto& [name, wcs, limit] : {std::tuple{"astap_cli", astap, astapLimit},
                                         std::tuple{"solve-field", solveField, 1.0}}) {
    EXPECT_LT(worstPeerOffset(scene, wcs), limit) << c.what << ": " << name << " against the truth";
    EXPECT_LT(worstPeerOffset(oursAsTruth, wcs), limit) << c.what << ": " << name << " against ours";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerSolveTable, testing::Range(size_t(0), test::solveCases().size()));

}  // namespace
}  // namespace kelvo

// The synthetic star database and fields checked from outside: ASTAP's own solver
// reads the written database and solves the rendered field at the true position.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kelvo

// plateSolver::solve on rendered fields of a synthetic sky and its written database:
// the solution against the truth, every failure text, the spiral and the verification
// rules.
#include "astrometry/plateSolver/solve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "astrometry/plateSolver/evidence.h"
#include "solverScene.h"

namespace kelvo {
namespace {

using namespace plateSolver;
using namespace plateSolver::detail;

constexpr double kDeg = M_PI / 180;

SolveInput inputFor(const test::Scene& scene, double raDeg, double decDeg, double radiusDeg) {
  SolveInput input;
  input.pixels = scene.field.luminance();
  input.width = scene.spec.width;
  input.height = scene.spec.height;
  input.hint.raHours = raDeg / 15;
  input.hint.decDeg = decDeg;
  input.hint.scaleDegPerPixel = scene.spec.arcsecPerPixel / 3600;
  input.hint.hasRaDec = input.hint.hasScale = true;
  input.searchRadiusDeg = radiusDeg;
  input.catalogDir = scene.database.string();
  return input;
}

// Largest distance in arcseconds between two models over the centre and corners.
double worstOffset(const WCSModel& a, const WCSModel& b) {
  double worst = 0;
  for (const auto& [x, y] : test::framePoints(a.width, a.height)) {
    const vec2 p = a.pixelToSkyDeg(x, y), q = b.pixelToSkyDeg(x, y);
    const double c = std::sin(p.y * kDeg) * std::sin(q.y * kDeg) +
                     std::cos(p.y * kDeg) * std::cos(q.y * kDeg) * std::cos((p.x - q.x) * kDeg);
    worst = std::max(worst, std::acos(std::min(1.0, c)) / kDeg * 3600);
  }
  return worst;
}

class PlateSolveTable : public testing::TestWithParam<size_t> {};

TEST_P(PlateSolveTable, SolvesWithinAnArcsecondOfTheTruth) {
  const test::SolveCase c = test::solveCases()[GetParam()];
  test::TempDir dir;
  const test::Scene scene = test::makeScene(c.spec, dir.path());
  const std::atomic<bool> cancel = false;
  const SolveResult r = solve(inputFor(scene, c.hintRaDeg(), c.hintDecDeg(), 5), cancel);
  ASSERT_TRUE(r.solved) << c.what << ": " << r.error;
  EXPECT_EQ(r.error, "");
  EXPECT_LT(worstOffset(r.wcs, scene.truth), 1.0) << c.what;
  EXPECT_NEAR(r.wcs.pixelScaleDeg() / scene.truth.pixelScaleDeg(), 1, 0.001) << c.what;
  EXPECT_FALSE(r.wcs.hasSip);
  EXPECT_EQ(r.wcs.width, c.spec.width);
  EXPECT_GE(r.diagnostics.verified, 30);
  EXPECT_LT(r.diagnostics.rms, 0.5 * c.spec.arcsecPerPixel);
  EXPECT_GT(r.diagnostics.detected, 100);
  EXPECT_EQ(r.diagnostics.database, "d05");
  EXPECT_EQ(r.diagnostics.summary.rfind("db=d05 stars=", 0), 0u) << r.diagnostics.summary;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlateSolveTable, testing::Range(size_t(0), test::solveCases().size()));

TEST(PlateSolveTest, SparseFieldSolvesFromAnOffsetHint) {
  // The database holds about 100 of the field's 500 stars. A hint that puts the field
  // off the centre of its search cell leaves most of them outside the cell's window:
  // the candidate must be checked against the stars around where it lies.
  test::SceneSpec sparse;
  sparse.databaseFaintest = 12;
  const double cell = sparse.arcsecPerPixel * sparse.height / 3600;
  for (const double offsetDeg : {0.0, 0.5 * cell, 1.0 / std::sqrt(2.0), 2.5 * cell, 3.0 / std::sqrt(2.0)}) {
    const test::SolveCase c = test::solveCase("sparse", sparse, offsetDeg);
    test::TempDir dir;
    const test::Scene scene = test::makeScene(c.spec, dir.path());
    const std::atomic<bool> cancel = false;
    const SolveResult r = solve(inputFor(scene, c.hintRaDeg(), c.hintDecDeg(), 5), cancel);
    ASSERT_TRUE(r.solved) << offsetDeg << ": " << r.error;
    EXPECT_LT(worstOffset(r.wcs, scene.truth), 0.5) << offsetDeg;
    EXPECT_GE(r.diagnostics.verified, 60) << offsetDeg;
  }
}

TEST(PlateSolveTest, SparseDatabaseAmongManyFaintStarsSolves) {
  // About 60 catalogue stars among some 8000 stars in the field: quads of the faint
  // stars the database does not hold would crowd out those of the stars it does.
  test::SceneSpec spec;
  spec.width = 1500;
  spec.height = 1000;
  spec.arcsecPerPixel = 2;
  spec.skyRadiusDeg = 1.2;
  spec.starsPerSquareDegree = 17300;
  spec.databaseFaintest = 8.4;
  test::TempDir dir;
  const test::Scene scene = test::makeScene(spec, dir.path());
  const std::atomic<bool> cancel = false;
  for (const double offsetDeg : {0.0, 0.3}) {
    const SolveResult r = solve(inputFor(scene, 150 + offsetDeg, 30 - offsetDeg, 5), cancel);
    ASSERT_TRUE(r.solved) << offsetDeg << ": " << r.error;
    EXPECT_LT(worstOffset(r.wcs, scene.truth), 1.0) << offsetDeg;
    EXPECT_GE(r.diagnostics.verified, 30) << offsetDeg;
  }
}

TEST(PlateSolveTest, FieldTooSmallForTheDatabaseFromEveryHint) {
  // About 22 catalogue stars over the field, fewer than verification needs but more
  // than half of it: searched, and refused for the same count, from a hint on the field
  // and from one at the edge of the database's sky, where it looks sparser.
  test::SceneSpec spec;
  spec.width = 600;
  spec.height = 450;
  spec.arcsecPerPixel = 0.6;
  spec.starsPerSquareDegree = 3000;
  spec.skyRadiusDeg = 0.8;
  test::TempDir dir;
  const test::Scene scene = test::makeScene(spec, dir.path());
  const std::atomic<bool> cancel = false;
  std::vector<std::string> errors;
  for (const double hintDecDeg : {30.0, 30.78}) {
    const SolveResult r = solve(inputFor(scene, 150, hintDecDeg, 2), cancel);
    EXPECT_FALSE(r.solved) << hintDecDeg;
    EXPECT_EQ(r.error.rfind("Field too small for star database d05: about 2", 0), 0u) << hintDecDeg << ": " << r.error;
    EXPECT_NE(r.error.find(" catalogue stars in 6.0' x 4.5', 30 needed"), std::string::npos) << r.error;
    EXPECT_GT(r.diagnostics.cells, 0) << hintDecDeg;
    errors.push_back(r.error);
  }
  EXPECT_EQ(errors[0], errors[1]);
}

TEST(PlateSolveTest, SmallFieldOnARichClusterIsSearched) {
  // A cluster of 139 or 146 catalogue stars fills a field of 12' x 9', with no star
  // around it. Counted over half a degree around a hint on the field, the sky holds 14
  // to 16 stars a field, within a count's spread of half what verification needs: as
  // one place taken at its count, it is reason enough to search, and the field verifies
  // a hundred pairs.
  for (const double starsPerSquareDegree : {9000.0, 9500.0}) {
    test::SceneSpec spec;
    spec.width = 600;
    spec.height = 450;
    spec.arcsecPerPixel = 1.2;
    spec.skyRadiusDeg = 0.07;
    spec.starsPerSquareDegree = starsPerSquareDegree;
    test::TempDir dir;
    const test::Scene scene = test::makeScene(spec, dir.path());
    const std::atomic<bool> cancel = false;
    const SolveResult r = solve(inputFor(scene, 150, 30, 1), cancel);
    EXPECT_TRUE(r.solved) << scene.sky.size() << " stars: " << r.error;
    if (!r.solved) continue;
    EXPECT_LT(worstOffset(r.wcs, scene.truth), 1.0) << scene.sky.size() << " stars";
    EXPECT_GE(r.diagnostics.verified, 60) << scene.sky.size() << " stars";
  }
}

// A field of about 48 catalogue stars in a patch of sky 1.5 degrees in radius, with a
// sky of another density around the patch out to surroundRadiusDeg (0: none).
test::SceneSpec fieldInAPatch(double surroundRadiusDeg, double surroundStarsPerSquareDegree) {
  test::SceneSpec spec;
  spec.width = spec.height = 1200;
  spec.arcsecPerPixel = 2.4;
  spec.skyRadiusDeg = 1.5;
  spec.databaseFaintest = 11.2;
  spec.surroundRadiusDeg = surroundRadiusDeg;
  spec.surroundStarsPerSquareDegree = surroundStarsPerSquareDegree;
  return spec;
}

TEST(PlateSolveTest, FieldInDenserSkyThanItsHintIsSearched) {
  // Around the field the database holds about 5 catalogue stars over a field, or
  // nothing. From a hint out there a search that reaches the field solves it; one that
  // cannot reach it is refused at once for the sparse sky's count.
  const test::SceneSpec spec = fieldInAPatch(0, 0);
  const test::SceneSpec surrounded = fieldInAPatch(9, 80);
  test::TempDir dir;
  const test::Scene sparse = test::makeScene(surrounded, dir.path() / "sparse");
  const test::Scene alone = test::makeScene(spec, dir.path() / "alone");
  struct Case {
    const test::Scene* scene;
    double offsetDeg, bearingDeg, radiusDeg;
    bool solves;
  };
  const std::atomic<bool> cancel = false;
  for (const Case c : {Case{&sparse, 3, 45, 5, true}, Case{&sparse, 3.5, 200, 5, true},
                       Case{&sparse, 4.5, 300, 5, true}, Case{&sparse, 3.5, 100, 1, false},
                       Case{&alone, 3, 120, 5, true}, Case{&alone, 4.5, 250, 5, true}}) {
    const auto [ra, dec] = test::skyPointFrom(spec.raDeg, spec.decDeg, c.offsetDeg, c.bearingDeg);
    const SolveResult r = solve(inputFor(*c.scene, ra, dec, c.radiusDeg), cancel);
    const std::string what = std::string(c.scene == &sparse ? "sparse sky" : "no sky") + " around, " +
                             std::to_string(c.offsetDeg) + " deg off at " + std::to_string(c.bearingDeg);
    EXPECT_EQ(r.solved, c.solves) << what << ": " << r.error;
    if (c.solves) {
      EXPECT_LT(worstOffset(r.wcs, c.scene->truth), 1.0) << what;
    } else {
      EXPECT_EQ(r.error.rfind("Field too small for star database d05: about ", 0), 0u) << what << ": " << r.error;
      EXPECT_EQ(r.diagnostics.cells, 0) << what;
    }
  }
}

TEST(PlateSolveTest, FieldInSparserSkyThanItsHintSolves) {
  // Around the field the database holds four times as many catalogue stars over a
  // field. From a hint out there, the cells on the field must match image quads of
  // about as many stars as the database holds there, not as many as it holds around
  // the hint. Each thread of a search may be the first to need quads of some depth:
  // the result is the same on any number of threads.
  test::SceneSpec spec = fieldInAPatch(10.5, 4 * test::SceneSpec().starsPerSquareDegree);
  spec.rotationDeg = 17;
  test::TempDir dir;
  const test::Scene scene = test::makeScene(spec, dir.path());
  struct Hint {
    double offsetDeg, bearingDeg;
  };
  const std::atomic<bool> cancel = false;
  for (const Hint h : {Hint{2, 135}, Hint{2.4, 270}, Hint{2.7, 45}, Hint{3, 90}, Hint{3, 180}, Hint{3.5, 0},
                       Hint{3.5, 225}, Hint{4, 315}, Hint{4.5, 45}, Hint{4.5, 180}}) {
    const auto [ra, dec] = test::skyPointFrom(spec.raDeg, spec.decDeg, h.offsetDeg, h.bearingDeg);
    const std::string what = std::to_string(h.offsetDeg) + " deg off at " + std::to_string(h.bearingDeg);
    SolveInput input = inputFor(scene, ra, dec, 5);
    input.searchThreads = 1;
    const SolveResult r = solve(input, cancel);
    EXPECT_TRUE(r.solved) << what << ": " << r.error;
    if (!r.solved) continue;
    EXPECT_LT(worstOffset(r.wcs, scene.truth), 1.0) << what;
    input.searchThreads = 3;
    const SolveResult parallel = solve(input, cancel);
    EXPECT_EQ(parallel.diagnostics.summary, r.diagnostics.summary) << what;
    EXPECT_EQ(std::vector({parallel.wcs.crval1, parallel.wcs.crval2}), std::vector({r.wcs.crval1, r.wcs.crval2}))
        << what;
  }
}

// A dense sky of faint stars seen through a small field: many image stars, yet the
// field holds few catalogue stars or must be searched in many small cells.
test::SceneSpec smallField(int width, int height, double arcsecPerPixel, uint32_t seed) {
  test::SceneSpec spec;
  spec.width = width;
  spec.height = height;
  spec.arcsecPerPixel = arcsecPerPixel;
  spec.starsPerSquareDegree = 20000;
  spec.skyRadiusDeg = 0.8;
  spec.seed = seed;
  return spec;
}

TEST(PlateSolveTest, SmallFieldsFailWithinABoundedSearch) {
  test::TempDir dir;
  const std::atomic<bool> cancel = false;
  // 1.2' x 0.9' holds about 12 catalogue stars: refused before any cell is searched.
  test::SceneSpec tinySpec = smallField(240, 180, 0.3, 1);
  tinySpec.starsPerSquareDegree = 40000;
  const test::Scene tiny = test::makeScene(tinySpec, dir.path() / "tiny");
  SolveResult r = solve(inputFor(tiny, 150, 30, 5), cancel);
  EXPECT_FALSE(r.solved);
  EXPECT_GT(r.diagnostics.detected, 5);
  EXPECT_EQ(r.error.rfind("Field too small for star database d05: about 1", 0), 0u) << r.error;
  EXPECT_NE(r.error.find(" catalogue stars in 1.2' x 0.9', 30 needed"), std::string::npos) << r.error;
  EXPECT_EQ(r.diagnostics.cells, 0);

  // 6' x 4.5' holds enough, but this database's sky is another one: the search stops
  // at the cell bound, says how far it reached, and reports its progress cell by cell,
  // over the second pass with the quads of the depth around the hint as well.
  const test::Scene small = test::makeScene(smallField(600, 450, 0.6, 2), dir.path() / "small");
  const test::Scene otherSky = test::makeScene(smallField(600, 450, 0.6, 3), dir.path() / "other");
  SolveInput input = inputFor(small, 150, 30, 2);
  input.catalogDir = otherSky.database.string();
  int calls = 0, lastTried = -1, lastCells = 0;
  input.progress = [&](int tried, int cells) {
    ++calls;
    lastTried = tried;
    lastCells = cells;
  };
  r = solve(input, cancel);
  EXPECT_FALSE(r.solved);
  const int side = 2 * kMaxSpiralLimit + 1;
  EXPECT_EQ(r.diagnostics.cells, 2 * side * side);
  EXPECT_EQ(calls, 2 * side * side);
  EXPECT_EQ(lastTried, side * side - 1);
  EXPECT_EQ(lastCells, side * side);
  EXPECT_EQ(r.error, "No verified plate solution within 0.79° of the hint");
}

TEST(PlateSolveTest, EveryFailureHasItsText) {
  test::TempDir dir;
  const test::Scene scene = test::makeScene({}, dir.path());
  const SolveInput good = inputFor(scene, 150, 30, 1);
  // A sky elsewhere, a database without .1476 files and an empty folder.
  test::SceneSpec elsewhere;
  elsewhere.raDeg = 80;
  const test::Scene other = test::makeScene(elsewhere, dir.path() / "other");
  const std::filesystem::path legacy = dir.path() / "legacy", empty = dir.path() / "empty";
  std::filesystem::create_directories(legacy);
  std::filesystem::create_directories(empty);
  std::ofstream(legacy / "d05_0101.290") << "x";
  // Four and five stars: too few to solve or to make quads.
  const auto fewStars = [&](int count) {
    std::vector<test::TrueStar> stars;
    for (int k = 0; k < count; ++k) {
      test::TrueStar s;
      s.x = 100 + 150 * k;
      s.y = 100 + 90 * k;
      s.amplitude = 0.3;
      stars.push_back(s);
    }
    const std::vector<float> rgba = test::renderField(scene.spec.width, scene.spec.height, stars, 0.1f, 0.002f, 1);
    std::vector<float> lum(rgba.size() / 4);
    for (size_t k = 0; k < lum.size(); ++k) lum[k] = rgba[4 * k];
    return lum;
  };

  struct Case {
    const char* what;
    std::function<void(SolveInput&)> edit;
    const char* error;
  };
  const double nan = std::nan(""), inf = INFINITY;
  const Case cases[] = {
      {"short buffer", [](SolveInput& in) { in.pixels.pop_back(); }, "Invalid pixel buffer"},
      {"no width", [](SolveInput& in) { in.width = 0; }, "Invalid pixel buffer"},
      {"scale 0, before any file", [](SolveInput& in) { in.hint.scaleDegPerPixel = 0; in.catalogDir = "/nonexistent"; },
       "Hinted solve requires RA, Dec, and pixel scale"},
      {"no position flag", [](SolveInput& in) { in.hint.hasRaDec = false; },
       "Hinted solve requires RA, Dec, and pixel scale"},
      {"NaN RA", [&](SolveInput& in) { in.hint.raHours = nan; },
       "Hinted solve requires RA, Dec, and pixel scale"},
      {"infinite Dec", [&](SolveInput& in) { in.hint.decDeg = -inf; },
       "Hinted solve requires RA, Dec, and pixel scale"},
      {"no catalogue folder", [](SolveInput& in) { in.catalogDir.clear(); }, "Catalog directory is empty"},
      {"field overflows", [](SolveInput& in) { in.hint.scaleDegPerPixel = 1e308; },
       "Field of view must be positive"},
      {"negative radius", [](SolveInput& in) { in.searchRadiusDeg = -1; }, "Search radius must be non-negative"},
      {"NaN radius", [&](SolveInput& in) { in.searchRadiusDeg = nan; }, "Search radius must be non-negative"},
      {"no database", [&](SolveInput& in) { in.catalogDir = empty.string(); }, "No ASTAP database found"},
      {"named database missing", [](SolveInput& in) { in.database = "d80"; }, "Catalog database not found: d80"},
      {"four stars", [&](SolveInput& in) { in.pixels = fewStars(4); }, "Insufficient stars: 4 (need 5)"},
      {"five stars", [&](SolveInput& in) { in.pixels = fewStars(5); }, "Insufficient quads in image"},
      {"another sky", [&](SolveInput& in) { in.catalogDir = other.database.string(); }, "No verified plate solution"},
      {"legacy layout", [&](SolveInput& in) { in.catalogDir = legacy.string(); },
       "catalog layout .290/.001 not supported yet; use a .1476 database (d05/d20/d50/d80)"},
  };
  const std::atomic<bool> cancel = false;
  for (const Case& c : cases) {
    SolveInput input = good;
    c.edit(input);
    const SolveResult r = solve(input, cancel);
    EXPECT_FALSE(r.solved) << c.what;
    EXPECT_FALSE(r.cancelled) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_FALSE(r.wcs.ok) << c.what;
  }
  const std::atomic<bool> cancelled = true;
  const SolveResult r = solve(good, cancelled);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.error, "Cancelled");
}

TEST(PlateSolveTest, CancelDuringTheSearch) {
  test::TempDir dir;
  test::SceneSpec elsewhere;
  elsewhere.raDeg = 80;
  const test::Scene scene = test::makeScene({}, dir.path());
  const test::Scene other = test::makeScene(elsewhere, dir.path() / "other");
  // Hundreds of cells, none of which can verify.
  SolveInput input = inputFor(scene, 80, 30, 60);
  input.catalogDir = other.database.string();
  std::atomic<bool> cancel = false;
  SolveResult r;
  std::thread search([&] { r = solve(input, cancel); });
  cancel = true;
  search.join();
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.solved);
  EXPECT_EQ(r.error, "Cancelled");
  EXPECT_GT(r.diagnostics.seconds, 0);
}

// Threads of this process, from /proc.
size_t threadCount() {
  return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                              std::filesystem::directory_iterator()));
}

TEST(PlateSolveTest, AParallelSearchGivesTheSequentialResult) {
  // The field lies tens of cells out, so the workers have tried cells past the winner,
  // some of which overlap the field, by the time the winner is known.
  const test::SolveCase c = test::solveCases()[2];
  test::TempDir dir;
  const test::Scene scene = test::makeScene(c.spec, dir.path());
  const std::atomic<bool> cancel = false;
  SolveInput input = inputFor(scene, c.hintRaDeg(), c.hintDecDeg(), 5);
  input.searchThreads = 1;
  const SolveResult sequential = solve(input, cancel);
  ASSERT_TRUE(sequential.solved) << sequential.error;
  ASSERT_GT(sequential.diagnostics.cells, 10);
  const WCSModel& w = sequential.wcs;
  const std::thread::id caller = std::this_thread::get_id();
  for (const int threads : {2, 5}) {
    std::vector<int> tried;
    bool elsewhere = false;
    input.searchThreads = threads;
    input.progress = [&](int done, int) {
      tried.push_back(done);
      elsewhere = elsewhere || std::this_thread::get_id() != caller;
    };
    const SolveResult r = solve(input, cancel);
    ASSERT_TRUE(r.solved) << threads << ": " << r.error;
    const WCSModel& p = r.wcs;
    EXPECT_EQ(std::vector({p.crval1, p.crval2, p.crpix1, p.crpix2, p.cd11, p.cd12, p.cd21, p.cd22}),
              std::vector({w.crval1, w.crval2, w.crpix1, w.crpix2, w.cd11, w.cd12, w.cd21, w.cd22}))
        << threads;
    EXPECT_EQ(r.diagnostics.summary, sequential.diagnostics.summary) << threads;
    EXPECT_EQ(r.diagnostics.rms, sequential.diagnostics.rms) << threads;
    EXPECT_EQ(r.diagnostics.cells, sequential.diagnostics.cells) << threads;
    ASSERT_EQ(tried.size(), size_t(sequential.diagnostics.cells)) << threads;
    for (size_t k = 0; k < tried.size(); ++k) EXPECT_EQ(tried[k], int(k)) << threads;
    EXPECT_FALSE(elsewhere) << threads;
  }
}

TEST(PlateSolveTest, CancelDuringAParallelSearch) {
  test::TempDir dir;
  test::SceneSpec elsewhere;
  elsewhere.raDeg = 80;
  elsewhere.seed = 7;  // the same seed would draw the field's own pattern there
  const test::Scene scene = test::makeScene({}, dir.path());
  const test::Scene other = test::makeScene(elsewhere, dir.path() / "other");
  // Hundreds of cells, none of which can verify; cancelled as the seventh begins.
  SolveInput input = inputFor(scene, 80, 30, 60);
  input.catalogDir = other.database.string();
  input.searchThreads = 4;
  std::atomic<bool> cancel = false;
  int calls = 0;
  input.progress = [&](int tried, int) {
    ++calls;
    if (tried == 6) cancel = true;
  };
  const size_t before = threadCount();
  const SolveResult r = solve(input, cancel);
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.solved);
  EXPECT_EQ(r.error, "Cancelled");
  EXPECT_EQ(calls, 7);
  EXPECT_EQ(r.diagnostics.cells, 7);
  EXPECT_EQ(threadCount(), before);  // the workers stopped before the solve returned
}

TEST(PlateSolveTest, SpiralVisitsTheSquareInOrder) {
  SpiralSearch spiral;
  spiral.limit = 2;
  std::vector<std::pair<int, int>> cells;
  for (int x = 0, y = 0; spiral.next(x, y);) cells.push_back({x, y});
  const std::vector<std::pair<int, int>> start = {{0, 0}, {1, 0},  {1, 1},   {0, 1},  {-1, 1}, {-1, 0},
                                                  {-1, -1}, {0, -1}, {1, -1}, {2, -1}, {2, 0}};
  ASSERT_GE(cells.size(), start.size());
  EXPECT_EQ(std::vector(cells.begin(), cells.begin() + long(start.size())), start);
  EXPECT_EQ(cells.size(), 25u);
  for (const auto& [x, y] : cells) EXPECT_TRUE(std::abs(x) <= 2 && std::abs(y) <= 2);
  int x = 0, y = 0;
  EXPECT_FALSE(spiral.next(x, y));
  EXPECT_EQ(spiralLimit(5, 1 * kDeg), 7);
  EXPECT_EQ(spiralLimit(0, 1 * kDeg), 2);
  EXPECT_EQ(spiralLimit(5, 2.5 / 60 * kDeg), kMaxSpiralLimit);
}

TEST(PlateSolveTest, OnlyCellsWithinTheRadiusReadTheCatalogue) {
  // Every cell that gets as far as reading meets the refused layout and says so.
  test::TempDir dir;
  std::ofstream(dir.path() / "d05_0101.290") << "x";
  SolveInput input;
  input.width = 1000;
  input.height = 1000;
  input.hint.raHours = 5;
  input.hint.decDeg = 20;
  input.hint.scaleDegPerPixel = 1.0 / 1000;  // 1 degree
  input.catalogDir = dir.path().string();
  const std::vector<Star> stars(40);
  ImageQuadLevels levels(stars, kMinVerifiedPairs, input.maxStars, input.quadTolerance, INFINITY);
  struct Case {
    double radius;
    size_t cells, reading;
  };
  for (const Case c : {Case{0, 25, 1}, Case{5, 225, 97}}) {
    input.searchRadiusDeg = c.radius;
    SearchSettings settings;
    settings.input = &input;
    settings.database = "d05";
    settings.imageStars = &stars;
    settings.quadLevels = &levels;
    settings.firstQuads = &levels.forCatalogue(INFINITY);
    settings.fov = 1 * kDeg;
    AreaFiles areaFiles;
    settings.areaFiles = &areaFiles;
    SpiralSearch spiral;
    spiral.limit = spiralLimit(c.radius, settings.fov);
    size_t cells = 0, reading = 0;
    CellWorkspace workspace;
    const std::atomic<bool> kept = false;
    for (int x = 0, y = 0; spiral.next(x, y); ++cells) {
      CellSolution solution;
      std::string error;
      EXPECT_FALSE(tryPosition(settings, x, y, workspace, kept, solution, error));
      if (!error.empty()) ++reading;
      if (c.radius == 0 && !error.empty()) {
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
      }
    }
    EXPECT_EQ(cells, c.cells) << c.radius;
    EXPECT_EQ(reading, c.reading) << c.radius;
  }
}

// Image stars spread over the frame (or clustered in a corner) and their exact
// catalogue positions through known constants.
struct Pairs {
  std::vector<Star> image, catalog;
};
Pairs exactPairs(size_t n, bool clustered) {
  const PlateConstants k{-2.0, 0.1, 30, 0.1, 2.0, -50};
  Pairs p;
  for (size_t i = 0; i < n; ++i) {
    const double u = double((i * 37) % 101) / 101, v = double((i * 59) % 103) / 103;
    Star s;
    s.x = clustered ? 20 + 150 * u : 20 + 960 * u;
    s.y = clustered ? 20 + 100 * v : 20 + 760 * v;
    p.image.push_back(s);
    Star c;
    c.x = k.a * s.x + k.b * s.y + k.c;
    c.y = k.d * s.x + k.e * s.y + k.f;
    p.catalog.push_back(c);
  }
  return p;
}

TEST(PlateSolveTest, VerificationNeedsThirtySpreadPairs) {
  const PlateConstants guess{-2.001, 0.1, 31, 0.1, 2.001, -49};
  struct Case {
    size_t n;
    bool clustered, ok;
  };
  for (const Case c : {Case{29, false, false}, Case{30, false, true}, Case{200, true, false},
                       Case{200, false, true}}) {
    const Pairs p = exactPairs(c.n, c.clustered);
    Verified v;
    EXPECT_EQ(verifyAndRefit(p.image, p.catalog, guess, 1000, 800, v), c.ok) << c.n << " " << c.clustered;
    if (c.ok) {
      EXPECT_EQ(v.imagePoints.size(), c.n);
      EXPECT_NEAR(v.constants.a, -2.0, 1e-9);
      EXPECT_LT(v.rms, 1e-6);
    }
  }
  Verified v;
  Pairs p = exactPairs(40, false);
  p.image[3].x = NAN;
  EXPECT_FALSE(verifyAndRefit(p.image, p.catalog, guess, 1000, 800, v));
  EXPECT_FALSE(verifyAndRefit({}, p.catalog, guess, 1000, 800, v));
}

TEST(PlateSolveTest, OnlyVerificationsBeyondChanceAreTaken) {
  // A dense field, 1500 stars over 1000 x 800 pixels at 2"/px, and 400 catalogue stars:
  // at 6 pixels a hundred of them find an image star by chance.
  const PlateConstants k{-2.0, 0.1, 30, 0.1, 2.0, -50};
  const double hintScale = std::sqrt(4.01) / 3600;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> across(0, 1000), down(0, 800);
  std::vector<Star> image(1500);
  for (Star& s : image) s = {across(random), down(random), 10, 2};
  const auto onSky = [&](double x, double y) {
    Star c;
    c.x = k.a * x + k.b * y + k.c;
    c.y = k.d * x + k.e * y + k.f;
    return c;
  };
  std::vector<Star> elsewhere, own;
  for (int i = 0; i < 400; ++i) elsewhere.push_back(onSky(across(random), down(random)));
  for (size_t i = 0; i < 400; ++i) own.push_back(onSky(image[i].x, image[i].y));

  Verified chance{k, 0, {}, {}, 6};
  double residual = 0;
  for (const Star& c : elsewhere) {
    const double x = (k.e * (c.x - k.c) - k.b * (c.y - k.f)) / (k.a * k.e - k.b * k.d);
    const double y = (k.a * (c.y - k.f) - k.d * (c.x - k.c)) / (k.a * k.e - k.b * k.d);
    for (const Star& s : image) {
      const double d = std::hypot(s.x - x, s.y - y);
      if (d >= 6) continue;
      chance.imagePoints.push_back({s.x, s.y});
      chance.catalogPoints.push_back({c.x, c.y});
      residual += d * d * 4.01;
      break;
    }
  }
  chance.rms = std::sqrt(residual / double(chance.imagePoints.size()));
  ASSERT_GT(chance.imagePoints.size(), 60u);
  EXPECT_FALSE(beyondChance(chance, image, elsewhere, 1000, 800, hintScale, 1))
      << chance.imagePoints.size() << " pairs at 6 pixels";

  Verified found;
  ASSERT_TRUE(verifyAndRefit(image, own, k, 1000, 800, found));
  EXPECT_EQ(found.radius, 2);
  EXPECT_TRUE(beyondChance(found, image, own, 1000, 800, hintScale, 1e9));
  // Its scale more than twice the hint's, or its residual beyond its share of the radius.
  EXPECT_TRUE(beyondChance(found, image, own, 1000, 800, hintScale / 1.9, 1));
  EXPECT_FALSE(beyondChance(found, image, own, 1000, 800, hintScale / 2.1, 1));
  EXPECT_FALSE(beyondChance(found, image, own, 1000, 800, hintScale * 2.1, 1));
  Verified loose = found;
  loose.rms = (kResidualShare + 0.05) * found.radius * 2.01;
  EXPECT_FALSE(beyondChance(loose, image, own, 1000, 800, hintScale, 1));

  // The chance of a Poisson count of mean 1 reaching 3: 1 - 2.5 / e.
  EXPECT_NEAR(log10PoissonTail(1, 3), std::log10(1 - 2.5 / std::exp(1)), 1e-9);
  EXPECT_EQ(log10PoissonTail(2, 2), 0);
  EXPECT_NEAR(log10PoissonTail(0.5, 40), std::log10(std::exp(-0.5) * std::pow(0.5, 40) / std::tgamma(41)), 0.01);
}

TEST(PlateSolveTest, CoordinateHelpersRoundTrip) {
  for (const auto& [ra0, dec0, ra, dec] : {std::array<double, 4>{1.0, 0.5, 1.01, 0.49},
                                           {6.28, -1.2, 0.01, -1.21}, {3.0, 1.55, 6.0, 1.56}}) {
    double xi = 0, eta = 0, ra1 = 0, dec1 = 0;
    equatorialStandard(ra0, dec0, ra, dec, 1, xi, eta);
    standardEquatorial(ra0, dec0, xi, eta, 1, ra1, dec1);
    EXPECT_NEAR(std::remainder(ra1 - ra, 2 * M_PI), 0, 1e-12);
    EXPECT_NEAR(dec1, dec, 1e-12);
    EXPECT_GE(ra1, 0);
    EXPECT_LT(ra1, 2 * M_PI);
  }
  double xi = 0, eta = 0;
  equatorialStandard(1.0, 0.0, 1.0 - 1e-4, 0.0, 1, xi, eta);
  EXPECT_NEAR(xi, 1e-4 / kDeg * 3600, 1e-3);  // west is positive
  EXPECT_NEAR(angSep(0, 0, M_PI, 0), M_PI, 1e-12);

  std::vector<double> solution;
  EXPECT_TRUE(lsqFit({{1, 2, 3}, {1, 1, 1}}, {3, 5, 7}, solution));
  EXPECT_NEAR(solution[0], 2, 1e-12);
  EXPECT_NEAR(solution[1], 1, 1e-12);
  EXPECT_FALSE(lsqFit({}, {1}, solution));
  EXPECT_FALSE(lsqFit({{1}, {1}}, {1}, solution));
  EXPECT_FALSE(lsqFit({{1, 2}, {1}}, {1, 2}, solution));
  EXPECT_FALSE(lsqFit({{1, 2, 3}, {2, 4, 6}}, {1, 2, 3}, solution));
  // A false match among the quad centres is dropped before it spoils the fit; with too
  // few pairs left the fit is refused.
  const PlateConstants truth{-2.0, 0.1, 30, 0.1, 2.0, -50};
  Points from, to;
  for (int i = 0; i < 12; ++i) {
    const double x = 40.0 * (i % 4) + 3 * i, y = 50.0 * (i / 4) + i;
    from.push_back({x, y});
    to.push_back({truth.a * x + truth.b * y + truth.c, truth.d * x + truth.e * y + truth.f});
  }
  to[5].first += 4000;
  Points kept = from, keptCatalog = to;
  PlateConstants fitted;
  ASSERT_TRUE(fitMatchedCentres(kept, keptCatalog, 1, 6, fitted));
  EXPECT_EQ(kept.size(), 11u);
  EXPECT_NEAR(fitted.a, truth.a, 1e-9);
  EXPECT_NEAR(fitted.f, truth.f, 1e-7);
  kept = Points(from.begin(), from.begin() + 6);
  keptCatalog = Points(to.begin(), to.begin() + 6);
  keptCatalog[2].second -= 3000;
  EXPECT_FALSE(fitMatchedCentres(kept, keptCatalog, 1, 6, fitted));
  // Axes of unequal scale are refused.
  PlateConstants k;
  const Points image = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
  EXPECT_TRUE(solvePlateConstants(image, {{0, 0}, {20, 0}, {0, 20}, {20, 20}}, k));
  EXPECT_FALSE(solvePlateConstants(image, {{0, 0}, {30, 0}, {0, 20}, {30, 20}}, k));
}

}  // namespace
}  // namespace kelvo

// The star database reader on databases written by the tests' own writer.
#include "astrometry/plateSolver/plateSolverCatalog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "starDatabaseWriter.h"
#include "syntheticSky.h"
#include "testData.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using plateSolver::detail::areaAndBoundaries1476;
using plateSolver::detail::CatalogStar;
using plateSolver::detail::readCatalogStars;

// Converts degrees to radians; the reader and the area locator take and return angles in radians.
constexpr double kDeg = M_PI / 180;

void writeBytes(const fs::path& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // any reader opens the file.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A header-only area file with the given record-size byte.
std::string header(char recordSize) {
  // Spaces fill the 110-byte header, and only the last byte, at index 109, carries the record
  // size. The 109-byte case below is reported as truncated.
  std::string bytes(110, ' ');
  bytes[109] = recordSize;
  return bytes;
}

// Degrees in, radians to readCatalogStars. Without errorOut a failed read fails the test. With
// errorOut the error is handed back and success is not checked, so a test can expect a failure.
std::vector<CatalogStar> read(const fs::path& folder, const std::string& name, double raDeg,
                              double decDeg, double fieldDeg, size_t maxStars,
                              std::string* errorOut = nullptr) {
  std::vector<CatalogStar> stars;
  std::string error;
  const bool ok = readCatalogStars(folder.string(), name, raDeg * kDeg, decDeg * kDeg,
                                   fieldDeg * kDeg, maxStars, stars, error);
  if (errorOut) {
    *errorOut = error;
  } else {
    EXPECT_TRUE(ok) << error;
  }
  return stars;
}

// A synthetic sky at 200 stars per square degree, a density high enough to put hundreds of stars
// into the boxes the tests read.
std::vector<test::SkyStar> sky(double raDeg, double decDeg, double radiusDeg) {
  test::SkySpec spec;
  spec.raDeg = raDeg;
  spec.decDeg = decDeg;
  spec.radiusDeg = radiusDeg;
  spec.starsPerSquareDegree = 200;
  return test::syntheticSky(spec);
}

TEST(PlateSolverCatalogTest, LocatesAreasAndTheirEdges) {
  struct Case {
    const char* what;
    double ra, dec;  // radians
    int area;
  };
  // A point exactly on the ring edge belongs to the lower ring (area 1071), and 1e-9 above it to
  // the next ring (area 1131).
  const double onBoundary = 30.85714286 * kDeg;
  const Case cases[] = {
      {"north cap", 1.0, 89 * kDeg, 1476},
      {"south cap", 1.0, -89 * kDeg, 1},
      {"on a ring boundary: the ring below (60 areas from 1071)", 0.0, onBoundary, 1071},
      {"just above it", 0.0, onBoundary + 1e-9, 1131},
      {"last area of a 33-area ring", 2 * M_PI - 0.01, 60 * kDeg, 1400},
      {"one ulp below 2pi stays in the ring", std::nextafter(2 * M_PI, 0.0), -60 * kDeg, 109},
  };
  for (const Case& c : cases) {
    const auto at = areaAndBoundaries1476(c.ra, c.dec);
    EXPECT_EQ(at.area, c.area) << c.what;
    // The distances to both RA edges must stay non-negative, even one ulp below 2pi.
    EXPECT_GE(at.toLowerRa, 0) << c.what;
    EXPECT_GE(at.toHigherRa, 0) << c.what;
  }
  const auto cap = areaAndBoundaries1476(1.0, 89 * kDeg);
  // A cap spans every RA, so its higher RA edge is the full circle.
  EXPECT_EQ(cap.toHigherRa, 2 * M_PI);
  // The cap's lower edge is at 87.42857143 degrees, so from dec 89 it lies 1.571 degrees down.
  EXPECT_NEAR(cap.toLower, (89 - 87.42857143) * kDeg, 1e-9);
  const auto ring = areaAndBoundaries1476(3 * kDeg, 28 * kDeg);  // ring 25..30.9, 60 areas
  // RA distances are measured on the sky. 3 degrees of RA from the area's edge at RA 0, times cos
  // 28 degrees, is about 2.649 degrees.
  EXPECT_NEAR(ring.toLowerRa, 3 * kDeg * std::cos(28 * kDeg), 1e-12);
  EXPECT_NEAR(ring.toUpper, (30.85714286 - 28) * kDeg, 1e-9);
  // The number in the name is two digits of ring and two of index within the ring: area 1476 is
  // 36/01 and 109 is 07/33. Area 0 gets the name of area 1.
  EXPECT_EQ(plateSolver::detail::areaFileName("d05", 1476), "d05_3601.1476");
  EXPECT_EQ(plateSolver::detail::areaFileName("d05", 109), "d05_0733.1476");
  EXPECT_EQ(plateSolver::detail::areaFileName("d05", 0), "d05_0101.1476");
}

TEST(PlateSolverCatalogTest, ChoosesTheDatabaseByFieldOfView) {
  struct Case {
    std::vector<const char*> files;
    double fov;
    const char* expected;
  };
  // With d05 and d20 present, every field here picks d20. A d80 database of another layout wins
  // over d05, an unknown prefix is accepted, and names with no prefix or an empty folder give "".
  const Case cases[] = {
      {{"d05_0101.1476", "d20_0101.1476"}, 1.0, "d20"},
      {{"d05_0101.1476", "d20_0101.1476"}, 0.4, "d20"},
      {{"d05_0101.1476", "d20_0101.1476"}, 0.1, "d20"},
      {{"d05_0101.1476", "d80_0101.290"}, 1.0, "d80"},
      {{"x17_0101.1476", "notes.txt"}, 1.0, "x17"},
      {{"_0101.1476", "readme"}, 1.0, ""},
      {{}, 1.0, ""},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    for (const char* file : c.files) writeBytes(dir.path() / file, header(5));
    EXPECT_EQ(plateSolver::detail::selectDbForFov(dir.path().string(), c.fov), c.expected)
        << c.files.size() << " files, fov " << c.fov;
  }
  // A folder that cannot be listed gives "" rather than an error.
  EXPECT_EQ(plateSolver::detail::selectDbForFov("/nonexistent/folder", 1.0), "");
  test::TempDir dir;
  writeBytes(dir.path() / "d50_0101.001", "");
  // An empty .001 file is enough for catalogPresent.
  EXPECT_TRUE(plateSolver::detail::catalogPresent(dir.path().string(), "d50"));
  EXPECT_FALSE(plateSolver::detail::catalogPresent(dir.path().string(), "d05"));
}

TEST(PlateSolverCatalogTest, ReadsEveryStarOfTheFieldAcrossRaZero) {
  test::TempDir dir;
  const auto stars = sky(0, 30, 1.5);
  test::writeStarDatabase(dir.path(), "d05", stars);
  const double field = 1.0;
  const auto read1 = read(dir.path(), "d05", 0, 30, field, 100000);
  // Every star of the quantised sky inside the box, measured across RA 0 the short way.
  size_t expected = 0, westOfZero = 0;
  // Expected count: the RA offset is folded to the short way round RA 0 and scaled by cos dec. The
  // box half-width is 0.525 times the field, less 1e-6 to keep stars on the edge out. For example,
  // RA 359.8 folds to 0.2, times cos 30 gives 0.173, which is under 0.525 and counted.
  for (const auto& s : stars) {
    double dRa = std::fabs(s.raDeg);
    if (dRa > 180) dRa = 360 - dRa;
    if (dRa * std::cos(30 * kDeg) < 0.525 * field - 1e-6 && std::fabs(s.decDeg - 30) < 0.525 * field - 1e-6) {
      ++expected;
    }
  }
  for (const auto& s : read1) {
    // Read RA is kept in [0, 2pi), so stars just west of RA 0 come back above pi.
    if (s.ra > M_PI) ++westOfZero;
    EXPECT_GE(s.ra, 0);
    EXPECT_LT(s.ra, 2 * M_PI);
  }
  EXPECT_NEAR(double(read1.size()), double(expected), 2.0);  // quantisation at the box's edge
  // Between a quarter and three quarters on each side shows that both sides of RA 0 were read.
  EXPECT_GT(westOfZero, read1.size() / 4);
  EXPECT_LT(westOfZero, read1.size() * 3 / 4);
  // Stars come back brightest first.
  for (size_t k = 1; k < read1.size(); ++k) EXPECT_LE(read1[k - 1].mag, read1[k].mag);
}

TEST(PlateSolverCatalogTest, ReadsOnlyTheCapNearThePole) {
  test::TempDir dir;
  test::writeStarDatabase(dir.path(), "d05", sky(0, 90, 2));
  // Ring 35's three areas would fail the whole read if opened.
  for (const char* area : {"d05_3501.1476", "d05_3502.1476", "d05_3503.1476"}) {
    // Decoy headers with record size 7. Opening any of them fails the whole read.
    writeBytes(dir.path() / area, header(7));
  }
  // At dec 89 the box reaches down to 88.475, still inside the cap, so ring 35 is never opened.
  const auto stars = read(dir.path(), "d05", 40, 89, 1.0, 100000);
  EXPECT_GT(stars.size(), 50u);
  std::string error;
  // At 87.9 the box reaches down to 87.375, below the cap's edge at 87.43, so ring 35 is opened
  // and its record size is reported.
  read(dir.path(), "d05", 40, 87.9, 1.0, 100000, &error);
  EXPECT_NE(error.find("unsupported catalog record size 7"), std::string::npos) << error;
}

// Five- and six-byte records must decode to identical stars.
TEST(PlateSolverCatalogTest, SixByteRecordsReadAsFiveByteOnes) {
  test::TempDir dir;
  const auto stars = sky(100, -20, 1.5);
  test::writeStarDatabase(dir.path(), "d05", stars, 5);
  test::writeStarDatabase(dir.path(), "d20", stars, 6);
  const auto five = read(dir.path(), "d05", 100, -20, 1.2, 200);
  const auto six = read(dir.path(), "d20", 100, -20, 1.2, 200);
  // The 200-star cut applies to both databases, so both lists have the same length.
  ASSERT_EQ(five.size(), 200u);
  ASSERT_EQ(six.size(), five.size());
  for (size_t k = 0; k < five.size(); ++k) {
    EXPECT_EQ(five[k].ra, six[k].ra);
    EXPECT_EQ(five[k].dec, six[k].dec);
    EXPECT_EQ(five[k].mag, six[k].mag);
  }
}

TEST(PlateSolverCatalogTest, CutsToMaxStarsKeepingTheOrder) {
  test::TempDir dir;
  test::writeStarDatabase(dir.path(), "d05", sky(200, 45, 2));
  const auto all = read(dir.path(), "d05", 200, 45, 2.0, 100000);
  ASSERT_GT(all.size(), 300u);
  // Each cut must be the brightest-first prefix of the uncut list.
  for (const size_t wanted : {size_t(1), size_t(37), size_t(300)}) {
    const auto some = read(dir.path(), "d05", 200, 45, 2.0, wanted);
    ASSERT_EQ(some.size(), wanted);
    for (size_t k = 0; k < wanted; ++k) {
      EXPECT_EQ(some[k].ra, all[k].ra) << wanted << " " << k;
      EXPECT_EQ(some[k].mag, all[k].mag) << wanted << " " << k;
    }
  }
  // A maxStars of 0 returns nothing and is not an error.
  EXPECT_TRUE(read(dir.path(), "d05", 200, 45, 2.0, 0).empty());
}

TEST(PlateSolverCatalogTest, RefusesDamagedAreaFilesNamingThem) {
  // Area of (100 deg, 7 deg): ring 20 of 68 areas, index 19.
  const std::string area = "d05_2019.1476";
  // A second .1476 area file beside the one the read opens.
  const std::string marker = "d05_0101.1476";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    uint64_t areaSize;  // the area file grown (sparse) to this size; 0 leaves it
    const char* error;  // empty: read without stars; else what the error holds
    bool namesArea;
  };
  // 64 GiB is 68719476736 bytes, and one byte over 32 MiB is already too large.
  const Case cases[] = {
      {"header only: a cursor without records", {{marker, header(5)}, {area, header(5)}}, 0, "", false},
      {"no files at all", {}, 0, "", false},
      {".001 beside .1476 files", {{"d05_0101.001", ""}, {marker, header(5)}}, 0, "", false},
      {"shorter than the header", {{marker, header(5)}, {area, std::string(109, ' ')}}, 0, "truncated (109 bytes)",
       true},
      {"empty file", {{marker, header(5)}, {area, ""}}, 0, "truncated (0 bytes)", true},
      {"64 GiB sparse file", {{marker, header(5)}, {area, header(5)}}, uint64_t(64) << 30,
       "too large (68719476736 bytes", true},
      {"one byte past the limit", {{marker, header(5)}, {area, header(5)}}, (uint64_t(32) << 20) + 1,
       "too large", true},
      {"record size 7", {{marker, header(5)}, {area, header(7)}}, 0, "unsupported catalog record size 7", true},
      {"a space reads as 11", {{marker, header(5)}, {area, header(' ')}}, 0, "unsupported catalog record size 11",
       true},
      {"cut inside a record", {{marker, header(5)}, {area, header(5) + std::string(12, 'x')}}, 0,
       "damaged (12 bytes after the header, not a whole number of 5-byte records)", true},
      {"a byte past whole records", {{marker, header(6)}, {area, header(6) + std::string(13, 'x')}}, 0,
       "damaged (13 bytes after the header, not a whole number of 6-byte records)", true},
      {".290 alone", {{"d05_0101.290", ""}}, 0,
       "catalog layout .290/.001 not supported yet; use a .1476 database (d05/d20/d50/d80)", false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    for (const auto& [name, bytes] : c.files) writeBytes(dir.path() / name, bytes);
    // Grows the file without writing data, so huge sizes cost no disk.
    if (c.areaSize) fs::resize_file(dir.path() / area, c.areaSize);
    // Output and error start stale, so a successful read is seen to clear both.
    std::vector<CatalogStar> stars = {{1, 1, 1}};
    std::string error = "stale";
    const bool ok = readCatalogStars(dir.path().string(), "d05", 100 * kDeg, 7 * kDeg, 1 * kDeg, 10,
                                     stars, error);
    // An empty expected error means the read must succeed.
    EXPECT_EQ(ok, *c.error == 0) << c.what << ": " << error;
    // Finding the empty string always succeeds, so this check only bites on failure cases.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    if (ok) {
      EXPECT_EQ(error, "") << c.what;
      EXPECT_TRUE(stars.empty()) << c.what;
    }
    if (c.namesArea) {
      // A failure must name the full path of the area file, not just its name.
      EXPECT_NE(error.find((dir.path() / area).string()), std::string::npos) << c.what << ": " << error;
    }
  }
  // A folder where an area file belongs cannot be read either.
  test::TempDir dir;
  writeBytes(dir.path() / marker, header(5));
  // A directory in place of the area file: it exists but cannot be read as data.
  fs::create_directories(dir.path() / area);
  std::vector<CatalogStar> stars;
  std::string error;
  EXPECT_FALSE(readCatalogStars(dir.path().string(), "d05", 100 * kDeg, 7 * kDeg, 1 * kDeg, 10, stars, error));
  EXPECT_EQ(error, "star database file " + (dir.path() / area).string() + ": cannot be read");
}

}  // namespace
}  // namespace kelvo

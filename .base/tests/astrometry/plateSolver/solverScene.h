#pragma once
// One plate-solving scene for the tests: a synthetic sky around the field, written as
// a d05 star database (hard-linked as h18 for ASTAP, which looks for that name), and
// the field rendered through a known TAN WCS, also written as FITS for the peers.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "skyField.h"
#include "starDatabaseWriter.h"
#include "syntheticSky.h"
#include "testData.h"

namespace kelvo::test {

struct SceneSpec {
  double raDeg = 150, decDeg = 30;
  double arcsecPerPixel = 3;
  double rotationDeg = 0;
  bool mirrored = false;
  int width = 1200, height = 900;
  double skyRadiusDeg = 2;  // of the sky around its centre
  double skyRaDeg = NAN, skyDecDeg = NAN;  // the sky's centre; the field's when NaN
  double starsPerSquareDegree = 700;
  double databaseFaintest = INFINITY;  // the database holds the sky's stars down to this
  uint32_t seed = 1;
  // A sky of another density around the sky's own, out to this radius from its centre
  // (0: none).
  double surroundRadiusDeg = 0, surroundStarsPerSquareDegree = 0;
};

struct Scene {
  SceneSpec spec;
  std::vector<SkyStar> sky;
  WCSModel truth;  // memory rows
  SkyField field;
  std::filesystem::path database;  // folder
  std::filesystem::path fits;

  double fovHeightDeg() const { return spec.arcsecPerPixel * spec.height / 3600; }
};

inline Scene makeScene(const SceneSpec& spec, const std::filesystem::path& folder) {
  Scene scene;
  scene.spec = spec;
  SkySpec sky;
  sky.raDeg = std::isnan(spec.skyRaDeg) ? spec.raDeg : spec.skyRaDeg;
  sky.decDeg = std::isnan(spec.skyDecDeg) ? spec.decDeg : spec.skyDecDeg;
  sky.radiusDeg = spec.skyRadiusDeg;
  sky.seed = spec.seed;
  sky.starsPerSquareDegree = spec.starsPerSquareDegree;
  scene.sky = syntheticSky(sky);
  if (spec.surroundRadiusDeg > spec.skyRadiusDeg) {
    SkySpec surround = sky;
    surround.radiusDeg = spec.surroundRadiusDeg;
    surround.starsPerSquareDegree = spec.surroundStarsPerSquareDegree;
    surround.seed = spec.seed + 1;
    const double cosInside = std::cos(spec.skyRadiusDeg * M_PI / 180);
    const double ra0 = sky.raDeg * M_PI / 180, dec0 = sky.decDeg * M_PI / 180;
    for (const SkyStar& s : syntheticSky(surround)) {
      const double ra = s.raDeg * M_PI / 180, dec = s.decDeg * M_PI / 180;
      if (std::sin(dec0) * std::sin(dec) + std::cos(dec0) * std::cos(dec) * std::cos(ra - ra0) < cosInside) {
        scene.sky.push_back(s);
      }
    }
  }
  scene.truth = tanWcs(spec.raDeg, spec.decDeg, spec.arcsecPerPixel, spec.rotationDeg,
                       spec.mirrored, spec.width, spec.height);
  FieldLook look;
  look.seed = spec.seed;
  scene.field = renderSkyField(scene.sky, scene.truth, look);
  scene.database = folder / "db";
  std::vector<SkyStar> catalogued;
  std::copy_if(scene.sky.begin(), scene.sky.end(), std::back_inserter(catalogued),
               [&](const SkyStar& s) { return s.mag <= spec.databaseFaintest; });
  writeStarDatabase(scene.database, "d05", catalogued);
  linkStarDatabase(scene.database, "d05", "h18");
  scene.fits = folder / "field.fits";
  writeSkyFieldFits(scene.fits.string(), scene.field);
  return scene;
}

// The image centre and the four corner pixel centres, FITS 1-based, memory rows.
inline std::vector<std::pair<double, double>> framePoints(int width, int height) {
  return {{(width + 1) / 2.0, (height + 1) / 2.0}, {1, 1}, {width, 1}, {1, height},
          {width, height}};
}

// The solve table shared by our solver's tests and the peers' comparison.
struct SolveCase {
  const char* what;
  SceneSpec spec;
  double hintOffsetDeg;  // north-east of the truth, in each axis

  double hintDecDeg() const { return std::min(spec.decDeg + hintOffsetDeg, 89.9); }
  double hintRaDeg() const {
    return std::fmod(spec.raDeg + hintOffsetDeg / std::cos(hintDecDeg() * M_PI / 180) + 360, 360);
  }
};

// A case whose sky reaches around a far hint too: ASTAP gives up on a missing area file.
inline SolveCase solveCase(const char* what, const SceneSpec& spec, double hintOffsetDeg) {
  SolveCase c{what, spec, hintOffsetDeg};
  if (hintOffsetDeg > 0.5) {
    c.spec.skyRaDeg = c.hintRaDeg();
    c.spec.skyDecDeg = c.hintDecDeg();
    c.spec.skyRadiusDeg = hintOffsetDeg * std::sqrt(2.0) + 1.5;
  }
  return c;
}

inline std::vector<SolveCase> solveCases() {
  std::vector<SolveCase> cases;
  const auto add = [&](const char* what, auto edit, double offset) {
    SceneSpec spec;
    edit(spec);
    cases.push_back(solveCase(what, spec, offset));
  };
  add("hint on the truth", [](SceneSpec&) {}, 0);
  add("hint 1 degree off", [](SceneSpec& s) { s.seed = 2; }, 1);
  add("hint 4 degrees off", [](SceneSpec& s) { s.seed = 3; }, 4 / std::sqrt(2.0));
  add("rotated 20 degrees", [](SceneSpec& s) { s.rotationDeg = 20; s.raDeg = 10; }, 0.2);
  add("rotated 135 degrees", [](SceneSpec& s) { s.rotationDeg = 135; s.decDeg = -40; }, 0.2);
  add("mirrored", [](SceneSpec& s) { s.mirrored = true; s.rotationDeg = 5; }, 0.2);
  add("portrait", [](SceneSpec& s) { s.width = 900; s.height = 1200; s.raDeg = 300; }, 0.2);
  add("near the pole", [](SceneSpec& s) { s.decDeg = 89.5; s.raDeg = 50; }, 0.1);
  add("across RA 0", [](SceneSpec& s) { s.raDeg = 0.05; s.rotationDeg = -70; }, 0.1);
  return cases;
}

}  // namespace kelvo::test

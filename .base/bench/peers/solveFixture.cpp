// solve-fixture DIR [OFFSET] [--density N] [--faintest MAG] [--field WIDTH HEIGHT ARCSEC] [--noise SIGMA] [--unit]:
// the plate-solve benchmark's inputs, written into DIR: a synthetic sky as a d05 star database
// (hard-linked as h18 for ASTAP) in DIR/db, and a field centred on RA 150, Dec 30,
// DIR/field.fits, 2000 x 1500 at 2 arcseconds per pixel unless --field says otherwise.
// --density sets the sky's stars per square degree (700); --faintest keeps the database
// to the stars down to that magnitude (the field shows them all); --noise sets the field's
// noise in camera units (20, over a background of 1000); --unit writes the field in unit
// range, its sky at 0.04 and values below 0 clipped, as a saved image holds them. With
// OFFSET, the hint lies
// OFFSET degrees north-east of the field centre and the sky is centred on the hint,
// wide enough for a search of 5 degrees around it (ASTAP gives up on a missing area
// file); DIR/hint.txt holds the hint's RA and Dec in degrees.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>

#include "skyField.h"
#include "starDatabaseWriter.h"
#include "syntheticSky.h"

int main(int argc, char** argv) {
  const auto usage = [] {
    std::fprintf(stderr,
                 "usage: solve-fixture DIR [OFFSET] [--density N] [--faintest MAG] [--field WIDTH HEIGHT ARCSEC] "
                 "[--noise SIGMA] [--unit]\n");
    return 2;
  };
  if (argc < 2) return usage();
  bool hinted = false;
  double offset = 0, density = 700, arcsec = 2, faintest = INFINITY;
  kelvo::test::FieldLook look;
  bool unit = false;
  int width = 2000, height = 1500;
  for (int k = 2; k < argc; ++k) {
    if (std::strcmp(argv[k], "--density") == 0 && k + 1 < argc) {
      density = std::atof(argv[++k]);
    } else if (std::strcmp(argv[k], "--faintest") == 0 && k + 1 < argc) {
      faintest = std::atof(argv[++k]);
    } else if (std::strcmp(argv[k], "--unit") == 0) {
      unit = true;
    } else if (std::strcmp(argv[k], "--noise") == 0 && k + 1 < argc) {
      look.noise = float(std::atof(argv[++k]));
    } else if (std::strcmp(argv[k], "--field") == 0 && k + 3 < argc) {
      width = std::atoi(argv[++k]);
      height = std::atoi(argv[++k]);
      arcsec = std::atof(argv[++k]);
    } else if (k == 2) {
      hinted = true;
      offset = std::atof(argv[k]);
    } else {
      return usage();
    }
  }
  if (width < 8 || height < 8 || !(arcsec > 0) || !(density > 0) || !(look.noise >= 0)) return usage();
  try {
    const std::filesystem::path dir = argv[1];
    const double hintDec = 30 + offset / std::sqrt(2.0);
    const double hintRa = 150 + offset / std::sqrt(2.0) / std::cos(hintDec * M_PI / 180);
    kelvo::test::SkySpec spec;
    spec.raDeg = hinted ? hintRa : 150;
    spec.decDeg = hinted ? hintDec : 30;
    spec.radiusDeg = hinted ? offset + 1.5 : 3;
    spec.starsPerSquareDegree = density;
    const auto sky = kelvo::test::syntheticSky(spec);
    std::vector<kelvo::test::SkyStar> catalogued;
    for (const kelvo::test::SkyStar& s : sky)
      if (s.mag <= faintest) catalogued.push_back(s);
    kelvo::test::writeStarDatabase(dir / "db", "d05", catalogued);
    kelvo::test::linkStarDatabase(dir / "db", "d05", "h18");
    const kelvo::WCSModel wcs = kelvo::test::tanWcs(150, 30, arcsec, 12, false, width, height);
    kelvo::test::SkyField field = kelvo::test::renderSkyField(sky, wcs, look);
    if (unit) {
      for (size_t k = 0; k < field.rgba.size(); ++k) {
        if (k % 4 != 3) field.rgba[k] = std::max(0.0f, field.rgba[k] * 0.04f / look.background);
      }
    }
    kelvo::test::writeSkyFieldFits((dir / "field.fits").string(), field);
    if (hinted) {
      std::ofstream hint(dir / "hint.txt");
      hint.precision(10);
      hint << hintRa << " " << hintDec << "\n";
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "solve-fixture: %s\n", e.what());
    return 1;
  }
  return 0;
}

// solve-fixture DIR [OFFSET]: the plate-solve benchmark's inputs, written into DIR: a
// synthetic sky as a d05 star database (hard-linked as h18 for ASTAP) in DIR/db, and a
// 2000 x 1500 field at 2 arcseconds per pixel centred on RA 150, Dec 30, DIR/field.fits.
// With OFFSET, the hint lies OFFSET degrees north-east of the field centre and the sky
// is centred on the hint, wide enough for a search of 5 degrees around it (ASTAP gives
// up on a missing area file); DIR/hint.txt holds the hint's RA and Dec in degrees.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>

#include "skyField.h"
#include "starDatabaseWriter.h"
#include "syntheticSky.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: solve-fixture DIR [OFFSET]\n");
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    const double offset = argc == 3 ? std::atof(argv[2]) : 0;
    const double hintDec = 30 + offset / std::sqrt(2.0);
    const double hintRa = 150 + offset / std::sqrt(2.0) / std::cos(hintDec * M_PI / 180);
    kelvo::test::SkySpec spec;
    spec.raDeg = argc == 3 ? hintRa : 150;
    spec.decDeg = argc == 3 ? hintDec : 30;
    spec.radiusDeg = argc == 3 ? offset + 1.5 : 3;
    const auto sky = kelvo::test::syntheticSky(spec);
    kelvo::test::writeStarDatabase(dir / "db", "d05", sky);
    kelvo::test::linkStarDatabase(dir / "db", "d05", "h18");
    const kelvo::WCSModel wcs = kelvo::test::tanWcs(150, 30, 2, 12, false, 2000, 1500);
    kelvo::test::writeSkyFieldFits((dir / "field.fits").string(),
                                   kelvo::test::renderSkyField(sky, wcs));
    if (argc == 3) {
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

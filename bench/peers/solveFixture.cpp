// solve-fixture DIR: the plate-solve benchmark's inputs, written into DIR: a synthetic
// sky around RA 150, Dec 30 as a d05 star database (hard-linked as h18 for ASTAP) in
// DIR/db, and a 2000 x 1500 field at 2 arcseconds per pixel centred there, DIR/field.fits.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "skyField.h"
#include "starDatabaseWriter.h"
#include "syntheticSky.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: solve-fixture DIR\n");
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    kelvo::test::SkySpec spec;
    spec.raDeg = 150;
    spec.decDeg = 30;
    spec.radiusDeg = 3;
    const auto sky = kelvo::test::syntheticSky(spec);
    kelvo::test::writeStarDatabase(dir / "db", "d05", sky);
    kelvo::test::linkStarDatabase(dir / "db", "d05", "h18");
    const kelvo::WCSModel wcs = kelvo::test::tanWcs(150, 30, 2, 12, false, 2000, 1500);
    kelvo::test::writeSkyFieldFits((dir / "field.fits").string(),
                                   kelvo::test::renderSkyField(sky, wcs));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "solve-fixture: %s\n", e.what());
    return 1;
  }
  return 0;
}

/*
 * Locates test inputs. testDataDir prefers a non-empty KELVO_TESTDATA environment variable over
 * the build-time KELVO_TESTDATA_DIR. testDataFile and realFitsFiles build paths under that root,
 * except astropy's files, which come from the system install. TempDir creates a uniquely named
 * folder under the system temp directory and deletes it, with all its contents, when destroyed.
 */
#include "testData.h"

#include <cstdlib>
#include <random>
#include <string>

namespace kelvo::test {

std::filesystem::path testDataDir() {
  // A set but empty variable counts as unset.
  if (const char* env = std::getenv("KELVO_TESTDATA"); env && *env) return env;
  return KELVO_TESTDATA_DIR;
}

std::filesystem::path testDataFile(const std::filesystem::path& relative) {
  return testDataDir() / relative;
}

std::vector<std::string> realFitsFiles() {
  // An absolute path into the system's Python packages, not under the fetched data.
  const std::string astropy = "/usr/lib/python3/dist-packages/astropy/";
  const std::string astroquery =
      testDataFile("python3-astroquery/usr/lib/python3/dist-packages/astroquery/").string();
  const std::string fv = testDataFile("ftools-fv/usr/share/doc/ftools-fv/examples/sample_data/").string();
  const std::string drizzle =
      testDataFile("python-drizzle-testdata/usr/share/python-drizzle/test_data/").string();
  return {astropy + "io/fits/tests/data/scale.fits",
          astropy + "io/fits/tests/data/fixed-1890.fits",
          astropy + "io/fits/tests/data/checksum.fits",
          astropy + "nddata/tests/data/sip-wcs.fits",
          astroquery + "astrometry_net/tests/data/thumbnail-image.fit",
          astroquery + "cadc/tests/data/query_images.fits",
          astroquery + "ipac/ned/tests/data/query_images.fits",
          astroquery + "magpis/tests/data/image.fits",
          astroquery + "ipac/irsa/sha/tests/data/img.fits",
          astroquery + "image_cutouts/first/tests/data/image.fits",
          fv + "ngc1316o.fit",
          fv + "ngc1316r.fit",
          // Images in the first extension behind an empty primary header.
          astroquery + "ukidss/tests/data/image.fits",
          drizzle + "j8bt06nyq_flt.fits"};
}

TempDir::TempDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  // create_directory returns false when the name already exists, so the loop draws a new random
  // name until it makes a folder of its own.
  for (;;) {
    path_ = base / ("kelvo-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  // The error_code overload reports failures instead of throwing, so the destructor cannot throw.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kelvo::test

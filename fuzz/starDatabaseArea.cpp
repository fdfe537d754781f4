// Feeds arbitrary bytes to the star database reader as the south cap's area file, read
// for fields around the pole that need no other area. What it reads must be stars on
// the sky, brightest first and no more than asked for; a file it refuses must be named
// in the error, and be exactly a file the installed-state check finds damaged.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "astrometry/plateSolver/plateSolverCatalog.h"

namespace fs = std::filesystem;
using kelvo::plateSolver::detail::areaFileDamage;
using kelvo::plateSolver::detail::CatalogStar;
using kelvo::plateSolver::detail::readCatalogStars;

namespace {

const fs::path& databaseFolder() {
  static const fs::path folder = [] {
    const fs::path root = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path dir = root / ("kelvo-fuzz-area-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path area = databaseFolder() / "d05_0101.1476";
  {
    std::ofstream out(area, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  const bool damaged = !areaFileDamage(area.string()).empty();
  constexpr double kDeg = M_PI / 180;
  // Slightly past the pole is what a 24-bit declination can say.
  constexpr double kLowestDec = -M_PI / 2 * (1 + 1e-6);
  for (const size_t wanted : {size_t(1), size_t(40), size_t(5000)}) {
    std::vector<CatalogStar> stars;
    std::string error;
    if (!readCatalogStars(databaseFolder().string(), "d05", 1.0, -89.5 * kDeg, 2 * kDeg, wanted, stars, error)) {
      if (error.find(area.string()) == std::string::npos || error != areaFileDamage(area.string())) std::abort();
      continue;
    }
    if (!error.empty() || stars.size() > wanted || damaged) std::abort();
    for (size_t i = 0; i < stars.size(); ++i) {
      const CatalogStar& s = stars[i];
      if (!(s.ra >= 0 && s.ra < 2 * M_PI) || !(s.dec >= kLowestDec && s.dec < -88 * kDeg)) std::abort();
      if (!std::isfinite(s.mag) || (i > 0 && stars[i - 1].mag > s.mag)) std::abort();
    }
  }
  return 0;
}

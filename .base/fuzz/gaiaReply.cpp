// Feeds arbitrary text to the Gaia reader as a TAP reply and as a cache file. Every
// star either gives must have possible values, no more rows are read than the query
// asks for, and the stars of a reply written to the cache read back as they were.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "astrometry/catalogGaia.h"
#include "astrometry/catalogText.h"

namespace fs = std::filesystem;
using kelvo::CatalogObject;

namespace {

const std::string& cachePath(const char* name) {
  static const fs::path folder = [] {
    const fs::path root = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path dir = root / ("kelvo-fuzz-gaia-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
  }();
  static std::string paths[2] = {(folder / "reply.tsv").string(), (folder / "input.tsv").string()};
  return paths[name[0] == 'r' ? 0 : 1];
}

bool colour(float c) { return c >= 0 && c <= 1; }

void checkStars(const std::vector<CatalogObject>& stars) {
  if (stars.size() > kelvo::kGaiaConeRows) std::abort();
  for (const CatalogObject& s : stars) {
    double ra = s.ra;
    if (!kelvo::gaiaStarPossible(ra, s.dec, s.mag) || ra != s.ra || s.ra == 360) std::abort();
    if (!colour(s.r) || !colour(s.g) || !colour(s.b)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr float kMag = 14;
  const kelvo::GaiaReply reply = kelvo::parseGaiaReply(text, kMag);
  checkStars(reply.stars);
  for (const CatalogObject& s : reply.stars) {
    if (s.mag > kMag || s.kind != kelvo::kCatalogStar) std::abort();
  }

  if (!kelvo::write_whole_file_binary(cachePath("reply"), kelvo::gaiaCacheText(reply.stars))) std::abort();
  const kelvo::GaiaCache cached = kelvo::readGaiaCache(cachePath("reply"));
  if (cached.stars.size() != reply.stars.size() || cached.impossible != 0) std::abort();
  for (size_t i = 0; i < cached.stars.size(); ++i) {
    const CatalogObject &a = reply.stars[i], &b = cached.stars[i];
    const double dRa = std::fabs(a.ra - b.ra);
    if (a.id != b.id || std::min(dRa, 360 - dRa) > 1e-6 || std::fabs(a.dec - b.dec) > 1e-6 ||
        std::fabs(a.mag - b.mag) > 1e-6 || a.r != b.r || a.g != b.g || a.b != b.b || b.kind != a.kind) {
      std::abort();
    }
  }

  if (!kelvo::write_whole_file_binary(cachePath("input"), text)) std::abort();
  checkStars(kelvo::readGaiaCache(cachePath("input")).stars);
  return 0;
}

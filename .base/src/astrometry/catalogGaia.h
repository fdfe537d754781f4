#pragma once
// The Gaia DR3 road of the catalogue: the cone's ADQL, the screening and reading of a
// TAP reply, the star cache file and the reference color of a temperature. Pure
// functions but for the cache file's reading and writing.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "astrometry/catalogObject.h"

namespace kelvo {

// The rows a cone query asks for: its brightest stars, five times the set a query keeps,
// so that rows without a temperature still leave enough. A reply or cache file is
// read no further.
inline constexpr size_t kGaiaConeRows = 2000;

// SELECT TOP kGaiaConeRows ... FROM gaiadr3.gaia_source for the cone, down to
// magnitude mag, brightest first.
std::string gaiaConeAdql(const WCSField& field, float mag);

// True for a body that is an error status or lacks the columns the reader needs.
bool gaiaReplyRejected(std::string_view body);

// A Gaia star's values are possible: a position on the sky (RA 360 becomes 0) and G
// within what Gaia measures (-2 ... 25).
bool gaiaStarPossible(double& raDeg, double decDeg, double g);

struct GaiaReply {
  std::vector<CatalogObject> stars;
  bool headerSeen = false;
  size_t impossible = 0;  // rows dropped for values no star can have
  bool cut = false;       // rows past the first kGaiaConeRows were not read
};
// The usable rows of an accepted reply, of its first kGaiaConeRows: a possible position
// and magnitude not above mag, temperature within 1000 ... 40000 K, an id without "-".
GaiaReply parseGaiaReply(std::string_view body, float mag);

// The longest run (more than 5) of digits of the trimmed text, or the trimmed text.
std::string gaia_dr3_source_key(std::string_view text);

// Linear RGB of a black body of T kelvin seen under D65, largest component 1;
// (1, 1, 1) outside 1000 ... 25000 K.
std::array<float, 3> rgb_reference_from_temperature(double kelvin);

// "bad response" and "HTTP <status>" stay; anything else is "network error".
std::string catalog_user_error(const std::string& text);

// <data>/cache/catalog/gaia-dr3_<ra*1000>_<dec*1000>_<radius*10000>_<mag*10>.tsv
std::string gaiaCachePath(const WCSField& field, float mag);
// The file's text for stars.
std::string gaiaCacheText(const std::vector<CatalogObject>& stars);

enum class GaiaCacheStatus { kHit, kMissing, kBadHeader, kEmpty };
struct GaiaCache {
  std::vector<CatalogObject> stars;
  GaiaCacheStatus status = GaiaCacheStatus::kMissing;  // why there are no stars
  size_t impossible = 0;  // lines dropped for values no star can have
};
// The usable lines of the cache file at path, of its first kGaiaConeRows; a file
// larger than any reply makes is missing.
GaiaCache readGaiaCache(const std::string& path);

}  // namespace kelvo

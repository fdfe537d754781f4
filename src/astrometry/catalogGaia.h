#pragma once
// The Gaia DR3 road of the catalogue: the cone's ADQL, the screening and reading of a
// TAP reply, the star cache file and the reference color of a temperature. Pure
// functions but for the cache file's reading and writing.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "astrometry/catalogObject.h"

namespace kelvo {

// SELECT ... FROM gaiadr3.gaia_source for the cone, down to magnitude mag.
std::string gaiaConeAdql(const WCSField& field, float mag);

// True for a body that is an error status or lacks the columns the reader needs.
bool gaiaReplyRejected(std::string_view body);

struct GaiaReply {
  std::vector<CatalogObject> stars;
  bool headerSeen = false;
};
// The usable rows of an accepted reply: finite position and magnitude not above mag,
// temperature within 1000 ... 40000 K, an id without "-".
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
// The usable lines of the cache file at path; the status says why there are none.
std::vector<CatalogObject> readGaiaCache(const std::string& path, GaiaCacheStatus& status);

}  // namespace kelvo

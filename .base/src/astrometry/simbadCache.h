#pragma once
// Disk caches of SIMBAD TAP replies: "KELVO_SIMBAD_TAP_V1", a line feed, the reply.
#include <filesystem>
#include <string>
#include <string_view>

#include "astrometry/wcsModel.h"

namespace kelvo {

// <data>/cache/simbad/tap
std::filesystem::path simbad_tap_cache_dir();
// "cone_v3_<ra*1000>_<dec*1000>_<radius*10000>"
std::string simbad_cone_cache_stem(const WCSField& field);

// The cached reply; false for a missing, empty or HTML file, and for one larger than
// the header and a reply. A file without the first line is taken as a raw reply.
bool simbad_tap_cache_read(const std::string& path, std::string& body);
bool simbad_tap_cache_write(const std::string& path, std::string_view body);

}  // namespace kelvo

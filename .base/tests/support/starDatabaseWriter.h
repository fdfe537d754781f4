#pragma once
// Writes a star database in the ".1476" area layout from a list of sky stars, for
// tests of the database reader and the plate solver: one file per area holding stars
// (prefix_RRKK.1476, ring RR and index KK within it), plus prefix_0101.1476 always.
// Each file is a 110-byte header whose last byte is the record size (5 or 6), then the
// records brightest first: a marker (FF FF FF, declination high part + 128, magnitude
// code) opens every magnitude block and every change of the declination high part.
#include <filesystem>
#include <string>
#include <vector>

#include "syntheticSky.h"

namespace kelvo::test {

// Returns the files written. Throws std::runtime_error when a file cannot be written.
std::vector<std::filesystem::path> writeStarDatabase(const std::filesystem::path& folder,
                                                     const std::string& prefix,
                                                     const std::vector<SkyStar>& stars,
                                                     int recordSize = 5);

// The 1-based ring (1 south cap ... 36 north cap) and index within it of a sky point,
// computed from the layout's geometry alone.
struct AreaId {
  int ring = 0, index = 0;
};
AreaId areaOf(double raDeg, double decDeg);

// Hard-links every file prefix_*.1476 of folder as alias_*.1476 (an existing alias is
// replaced).
void linkStarDatabase(const std::filesystem::path& folder, const std::string& prefix,
                      const std::string& alias);

}  // namespace kelvo::test

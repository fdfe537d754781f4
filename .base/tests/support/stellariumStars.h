#pragma once
// Reads the star catalogues Debian's stellarium-data ships (stars_N_*.cat), so that
// tests can write a star database of the real sky for a real photograph. Each file
// holds the stars of one level of a geodesic grid: the 20 faces of an icosahedron,
// each cut into four, level times; a star is stored in the zone it lies in as two
// offsets along axes on the zone's tangent plane.
#include <filesystem>
#include <vector>

#include "syntheticSky.h"

namespace kelvo::test {

// The stars of a catalogue file within radiusDeg of (raDeg, decDeg), J2000.
// Throws std::runtime_error for a file that cannot be read or is not such a catalogue.
std::vector<SkyStar> readStellariumStars(const std::filesystem::path& file, double raDeg, double decDeg,
                                         double radiusDeg);

}  // namespace kelvo::test

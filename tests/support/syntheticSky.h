#pragma once
// A seeded synthetic sky for the plate solver's tests and benchmarks: stars spread
// uniformly over a spherical cap, with magnitude counts N(m) growing as 10^(0.35 m) up
// to the faintest magnitude, quantised to 0.1 mag as a star database holds them.
#include <cstdint>
#include <utility>
#include <vector>

namespace kelvo::test {

struct SkyStar {
  double raDeg = 0;   // [0, 360)
  double decDeg = 0;  // [-90, 90]
  double mag = 0;
};

struct SkySpec {
  double raDeg = 0, decDeg = 0;  // cap centre
  double radiusDeg = 1;
  double starsPerSquareDegree = 700;  // down to faintest
  double brightest = 6, faintest = 14;
  uint32_t seed = 1;
};

std::vector<SkyStar> syntheticSky(const SkySpec& spec);

// The point (RA, Dec) distanceDeg from (raDeg, decDeg) along a bearing from north
// through east, RA in [0, 360).
std::pair<double, double> skyPointFrom(double raDeg, double decDeg, double distanceDeg, double bearingDeg);

}  // namespace kelvo::test

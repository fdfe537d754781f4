/*
 * Draws a cap's stars from a 64-bit Mersenne Twister seeded by spec.seed, so one spec always gives
 * the same sky: the count follows from the cap's area times the density, each position from two
 * uniform draws and each magnitude from one.
 */
#include "syntheticSky.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace kelvo::test {

std::vector<SkyStar> syntheticSky(const SkySpec& spec) {
  constexpr double kDeg = M_PI / 180;
  const double r = spec.radiusDeg * kDeg;
  const double capSquareDegrees = 2 * M_PI * (1 - std::cos(r)) / (kDeg * kDeg);
  // The cap's area is 2 pi (1 - cos r) steradians, here in square degrees: a 1-degree radius gives
  // about 3.14, so 700 per square degree makes 2199 stars.
  const size_t count = size_t(std::lround(capSquareDegrees * spec.starsPerSquareDegree));
  std::mt19937_64 random(spec.seed);
  std::uniform_real_distribution<double> unit(0, 1);
  // Cumulative counts 10^(0.35 m): m = faintest + log10(u) / 0.35 over the range.
  const double uMin = std::pow(10, 0.35 * (spec.brightest - spec.faintest));
  const double ra0 = spec.raDeg * kDeg, dec0 = spec.decDeg * kDeg;
  const double centre[3] = {std::cos(dec0) * std::cos(ra0), std::cos(dec0) * std::sin(ra0), std::sin(dec0)};
  const double north[3] = {-std::sin(dec0) * std::cos(ra0), -std::sin(dec0) * std::sin(ra0), std::cos(dec0)};
  const double east[3] = {-std::sin(ra0), std::cos(ra0), 0};
  std::vector<SkyStar> stars;
  stars.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    // A point at distance t and bearing p from the centre, as a unit vector.
    const double t = std::acos(1 - unit(random) * (1 - std::cos(r)));
    const double p = 2 * M_PI * unit(random);
    double v[3];
    for (int i = 0; i < 3; ++i) {
      v[i] = std::cos(t) * centre[i] + std::sin(t) * (std::cos(p) * north[i] + std::sin(p) * east[i]);
    }
    const double dec = std::asin(std::clamp(v[2], -1.0, 1.0));
    double ra = std::atan2(v[1], v[0]);
    if (ra < 0) ra += 2 * M_PI;
    // Adding 2 pi to a tiny negative angle can round to exactly 2 pi, which is folded to 0.
    if (ra >= 2 * M_PI) ra = 0;
    // u = 1 gives the faintest magnitude and u = uMin the brightest.
    const double u = uMin + (1 - uMin) * unit(random);
    const double mag = std::round((spec.faintest + std::log10(u) / 0.35) * 10) / 10;
    stars.push_back({ra / kDeg, dec / kDeg, mag});
  }
  return stars;
}

std::pair<double, double> skyPointFrom(double raDeg, double decDeg, double distanceDeg, double bearingDeg) {
  constexpr double kDeg = M_PI / 180;
  const double d = distanceDeg * kDeg, b = bearingDeg * kDeg, dec = decDeg * kDeg;
  const double dec2 = std::asin(std::sin(dec) * std::cos(d) + std::cos(dec) * std::sin(d) * std::cos(b));
  const double dRa =
      std::atan2(std::sin(b) * std::sin(d) * std::cos(dec), std::cos(d) - std::sin(dec) * std::sin(dec2));
  return {std::fmod(raDeg + dRa / kDeg + 360, 360), dec2 / kDeg};
}

}  // namespace kelvo::test

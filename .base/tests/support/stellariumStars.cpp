/*
 * Decodes a binary star catalogue into the SkyStars near a given direction. gridZones rebuilds
 * each zone's centre, tangent axes and corners, in the order that the file's per-zone count table
 * follows. positionScale derives the unit that turns stored integer offsets into tangent-plane
 * distances. readStellariumStars checks the 32-byte header and walks the count table. It unpacks
 * each record's two offsets and magnitude index with u32 or bits, projects the offsets back onto
 * the unit sphere, and keeps the stars within the radius.
 */
#include "stellariumStars.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kelvo::test {
namespace {

using Vec = std::array<double, 3>;

Vec add(const Vec& a, const Vec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec scaled(const Vec& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec unit(const Vec& a) { return scaled(a, 1 / std::sqrt(dot(a, a))); }

// centre is the zone's unit centre; axis0 and axis1 span its tangent plane; the corners are the
// zone's triangle on the sphere.
struct Zone {
  Vec centre, axis0, axis1;
  Vec corners[3];
};

// The zones of a grid level in the files' order: each icosahedron face in turn, each
// face cut into its corner triangles and then its middle one.
std::vector<Zone> gridZones(int level) {
  // g is the golden ratio; b = 1/sqrt(1 + g²) and a = b·g make (a, b, 0) unit length, since a² +
  // b² = b²(g² + 1) = 1.
  const double g = 0.5 * (1 + std::sqrt(5.0)), b = 1 / std::sqrt(1 + g * g), a = b * g;
  const Vec corners[12] = {{a, -b, 0}, {a, b, 0}, {-a, b, 0}, {-a, -b, 0}, {0, a, -b}, {0, a, b},
                           {0, -a, b}, {0, -a, -b}, {-b, 0, a}, {b, 0, a}, {b, 0, -a}, {-b, 0, -a}};
  // Twenty faces, each a triple of indices into corners.
  const int faces[20][3] = {{1, 0, 10}, {0, 1, 9},  {0, 9, 6},  {9, 8, 6},   {0, 7, 10}, {6, 7, 0}, {7, 6, 3},
                            {6, 8, 3},  {11, 10, 7}, {7, 3, 11}, {3, 2, 11}, {2, 3, 8},  {10, 11, 4}, {2, 4, 11},
                            {5, 4, 2},  {2, 8, 5},  {4, 1, 10}, {4, 5, 1},  {5, 9, 1},  {8, 9, 5}};
  std::vector<Zone> zones;
  // Recursive through self; every level splits a triangle into four, so level L yields 20 × 4^L
  // zones, matching the reader's zoneCount (level 1: 80).
  const auto split = [&](auto&& self, int depth, const Vec& c0, const Vec& c1, const Vec& c2) -> void {
    if (depth == level) {
      Zone z;
      z.centre = unit(add(add(c0, c1), c2));
      // axis0 is perpendicular to the pole and the centre; axis1 = centre × axis0 completes the
      // frame.
      z.axis0 = unit(cross({0, 0, 1}, z.centre));
      z.axis1 = cross(z.centre, z.axis0);
      z.corners[0] = c0;
      z.corners[1] = c1;
      z.corners[2] = c2;
      zones.push_back(z);
      return;
    }
    // Edge midpoints, pushed back onto the sphere.
    const Vec e0 = unit(add(c1, c2)), e1 = unit(add(c2, c0)), e2 = unit(add(c0, c1));
    self(self, depth + 1, c0, e2, e1);
    self(self, depth + 1, e2, c1, e0);
    self(self, depth + 1, e1, e0, c2);
    // The middle triangle comes last; this order must match the count table, which is indexed by
    // zone number.
    self(self, depth + 1, e0, e1, e2);
  };
  for (const auto& f : faces) split(split, 0, corners[f[0]], corners[f[1]], corners[f[2]]);
  return zones;
}

// The offset units of a level: the largest reach of a zone corner along an axis, on
// the tangent plane, spread over the largest stored offset.
double positionScale(const std::vector<Zone>& zones, double largestOffset) {
  double reach = 0;
  for (const Zone& z : zones) {
    for (const Vec& c : z.corners) {
      // For a unit corner, its dot with the centre is sqrt(1 − m0² − m1²), so multiplying by f
      // projects m0 and m1 onto the tangent plane at distance 1.
      const Vec d = add(c, scaled(z.centre, -1));
      const double m0 = dot(d, z.axis0), m1 = dot(d, z.axis1);
      const double f = 1 / std::sqrt(1 - m0 * m0 - m1 * m1);
      reach = std::max({reach, std::fabs(m0) * f, std::fabs(m1) * f});
    }
  }
  // Makes the largest stored offset reach exactly the farthest corner on either axis.
  return reach / largestOffset;
}

uint32_t u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Bits [first, first + count) of a little-endian record, as a signed or unsigned number.
int64_t bits(const uint8_t* record, int first, int count, bool isSigned) {
  uint64_t v = 0;
  for (int k = 0; k < count; ++k) {
    const int at = first + k;
    // Bit number at is bit at % 8 of byte at / 8, least significant first.
    v |= uint64_t((record[at / 8] >> (at % 8)) & 1) << k;
  }
  // Sign extension: a 20-bit field holding 0xFFFFF becomes −1.
  if (isSigned && (v >> (count - 1)) & 1) return int64_t(v) - (int64_t(1) << count);
  return int64_t(v);
}

}  // namespace

std::vector<SkyStar> readStellariumStars(const std::filesystem::path& file, double raDeg, double decDeg,
                                         double radiusDeg) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching end of file is the normal way the whole-file read stops, so only a failure without
  // eof is an error.
  if (!in.eof() && !in) throw std::runtime_error("cannot read " + file.string());
  constexpr size_t kHeader = 32;
  if (bytes.size() < kHeader || u32(bytes.data()) != 0x835f040a) {
    throw std::runtime_error("not a star catalogue: " + file.string());
  }
  const uint32_t type = u32(&bytes[4]), level = u32(&bytes[16]);
  const int32_t magMin = int32_t(u32(&bytes[20]));
  const uint32_t magRange = u32(&bytes[24]), magSteps = u32(&bytes[28]);
  // type picks the record layout; level bounds the grid size; magSteps is a divisor in the
  // magnitude formula.
  if (type > 2 || level > 7 || magSteps == 0) throw std::runtime_error("unknown star catalogue: " + file.string());
  // 20 zones times 4 per level: level 3 gives 20 << 6 = 1280.
  const size_t zoneCount = size_t(20) << (2 * level);
  const size_t recordSize = type == 0 ? 28 : type == 1 ? 10 : 6;
  // The largest signed offset in each layout: 2^31 − 1, 2^19 − 1 = 524287 for 20-bit fields, and
  // 2^17 − 1 = 131071 for 18-bit fields.
  const double largest = type == 0 ? 2147483647.0 : type == 1 ? double((1 << 19) - 1) : double((1 << 17) - 1);
  // One 32-bit star count per zone follows the header.
  if (bytes.size() < kHeader + 4 * zoneCount) throw std::runtime_error("truncated star catalogue: " + file.string());

  const std::vector<Zone> zones = gridZones(int(level));
  const double scale = positionScale(zones, largest);
  const double ra0 = raDeg * M_PI / 180, dec0 = decDeg * M_PI / 180;
  const Vec toward = {std::cos(dec0) * std::cos(ra0), std::cos(dec0) * std::sin(ra0), std::sin(dec0)};
  // A star whose dot with toward falls below this cosine lies farther than radiusDeg away.
  const double nearest = std::cos(radiusDeg * M_PI / 180);
  std::vector<SkyStar> stars;
  size_t at = kHeader + 4 * zoneCount;
  for (size_t z = 0; z < zoneCount; ++z) {
    const size_t count = u32(&bytes[kHeader + 4 * z]);
    // Dividing the remaining bytes, instead of multiplying count, keeps the check from
    // overflowing.
    if (count > (bytes.size() - at) / recordSize) {
      throw std::runtime_error("truncated star catalogue: " + file.string());
    }
    const Zone& zone = zones[z];
    // at runs on across zones: each zone's records follow the previous zone's.
    for (size_t k = 0; k < count; ++k, at += recordSize) {
      const uint8_t* r = &bytes[at];
      double x0 = 0, x1 = 0, magIndex = 0;
      if (type == 0) {
        x0 = double(int32_t(u32(r + 4)));
        x1 = double(int32_t(u32(r + 8)));
        magIndex = r[13];
      } else if (type == 1) {
        x0 = double(bits(r, 0, 20, true));
        x1 = double(bits(r, 20, 20, true));
        magIndex = double(bits(r, 75, 5, false));
      } else {
        x0 = double(bits(r, 0, 18, true));
        x1 = double(bits(r, 18, 18, true));
        magIndex = double(bits(r, 43, 5, false));
      }
      // The inverse of positionScale: step from the centre along both axes on the tangent plane,
      // then normalise back onto the sphere.
      const Vec p = unit(add(zone.centre, add(scaled(zone.axis0, x0 * scale), scaled(zone.axis1, x1 * scale))));
      if (dot(p, toward) < nearest) continue;
      SkyStar s;
      // fmod moves atan2's range of (−180, 180] into [0, 360).
      s.raDeg = std::fmod(std::atan2(p[1], p[0]) * 180 / M_PI + 360, 360);
      // clamp keeps asin defined when rounding leaves p[2] slightly beyond ±1.
      s.decDeg = std::asin(std::clamp(p[2], -1.0, 1.0)) * 180 / M_PI;
      // Milli-magnitudes: with magMin 6000, magRange 2000, magSteps 20 and index 5, (6000 + 500) /
      // 1000 gives 6.5.
      s.mag = (magMin + magIndex * magRange / magSteps) / 1000;
      stars.push_back(s);
    }
  }
  return stars;
}

}  // namespace kelvo::test

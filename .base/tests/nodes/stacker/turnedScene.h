#pragma once
// Lights of one dense star field for the stacker's tests of turned frames: each light
// sees the field turned about its centre (or mirrored) and dithered, written as a raw
// 16-bit RGGB mosaic, kSide pixels square.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/vecmath.h"
#include "fitsFile.h"

namespace kelvo::test {

inline constexpr int kSide = 192;
inline constexpr int kLights = 8;
inline const vec2 kDithers[kLights] = {{0, 0}, {3, -2}, {-2, 1}, {1, 3}, {-3, -1}, {2, 2}, {-1, -3}, {4, 1}};

// How light k sees the field: turned by `degrees` about its centre (mirrored first when
// asked), then moved by `dither`; stars of Gaussian width `sigma`.
struct Pose {
  double degrees = 0;
  vec2 dither{0, 0};
  bool mirrored = false;
  double sigma = 1.5;
};

// The light's pixel of a field position, FITS 1-based.
inline mat3 lightMap(const Pose& pose) {
  const double a = pose.degrees * M_PI / 180, c = (kSide + 1) / 2.0, flip = pose.mirrored ? -1 : 1;
  mat3 m;
  m.m[0] = float(std::cos(a) * flip);
  m.m[1] = float(std::sin(a) * flip);
  m.m[3] = float(-std::sin(a));
  m.m[4] = float(std::cos(a));
  m.m[6] = float(c - (m.m[0] * c + m.m[3] * c) + pose.dither.x);
  m.m[7] = float(c - (m.m[1] * c + m.m[4] * c) + pose.dither.y);
  return m;
}

struct Star {
  vec2 position;  // field position, FITS 1-based
  double flux;
};

// About 150 stars per light, spread wider than a light so that a turned one's corners
// hold stars too.
inline const std::vector<Star>& field() {
  static const std::vector<Star> stars = [] {
    std::mt19937 random(23);
    std::uniform_real_distribution<double> where(-kSide / 2.0, 1.5 * kSide), flux(3000, 30000);
    std::vector<Star> list;
    for (int k = 0; k < 600; ++k) list.push_back({{float(where(random)), float(where(random))}, flux(random)});
    return list;
  }();
  return stars;
}

// Writes a raw 16-bit RGGB mosaic of the stars seen through `pose` (a sky of 1000,
// noise of 12) to `path` and returns the path.
inline std::string writeTurnedLight(const std::filesystem::path& path, const Pose& pose, uint32_t seed,
                                    const std::vector<Star>& stars = field()) {
  const mat3 map = lightMap(pose);
  std::vector<double> image(size_t(kSide) * kSide, 1000);
  const double s2 = pose.sigma * pose.sigma;
  for (const Star& star : stars) {
    const vec2 p = map.map(star.position);
    for (int y = int(p.y) - 7; y <= int(p.y) + 7; ++y) {
      for (int x = int(p.x) - 7; x <= int(p.x) + 7; ++x) {
        if (x < 1 || y < 1 || x > kSide || y > kSide) continue;
        const double r2 = (x - p.x) * (x - p.x) + (y - p.y) * (y - p.y);
        image[size_t(y - 1) * kSide + (x - 1)] += star.flux / (2 * M_PI * s2) * std::exp(-r2 / (2 * s2));
      }
    }
  }
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 12);
  std::vector<int16_t> samples;
  for (double v : image) {
    samples.push_back(int16_t(int(std::clamp(std::round(v + noise(random)), 0.0, 65535.0)) - 32768));
  }
  writeFitsFile(path,
                imageCards(16, kSide, kSide, 0,
                           {fitsCard("BZERO", "32768"), fitsCard("ROWORDER", "'TOP-DOWN'"),
                            fitsCard("EXPTIME", "120.0"), fitsCard("BAYERPAT", "'RGGB'")}),
                bigEndian(samples));
  return path.string();
}

}  // namespace kelvo::test

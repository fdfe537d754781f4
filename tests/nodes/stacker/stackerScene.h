#pragma once
// Synthetic RGGB lights for the stacker's job tests: stars on a jittered grid seen
// through a known turn and dither per frame, with darks and flats, written as raw
// 16-bit FITS mosaics; and the fixture that runs the jobs and waits for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gpuTestHelpers.h"
#include "stackerFixture.h"

namespace kelvo {
namespace test {

namespace fs = std::filesystem;

inline constexpr int kW = 240, kH = 180, kFrames = 8;

// Frame k's pixel of a reference pixel: a turn about the centre and a dither.
inline mat3 frameMap(int k) {
  const double degrees = k == 0 ? 0.0 : 0.5;
  const double dx = k == 0 ? 0 : 3.0 * std::sin(k * 1.7), dy = k == 0 ? 0 : 2.5 * std::cos(k * 2.3);
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double cx = kW / 2.0, cy = kH / 2.0;
  mat3 m;
  m.m[0] = float(c);
  m.m[1] = float(s);
  m.m[3] = float(-s);
  m.m[4] = float(c);
  m.m[6] = float(cx - c * cx + s * cy + dx);
  m.m[7] = float(cy - s * cx - c * cy + dy);
  return m;
}

inline vec2 invertMap(const mat3& m, vec2 p) {
  const double det = double(m.m[0]) * m.m[4] - double(m.m[3]) * m.m[1];
  const double x = p.x - m.m[6], y = p.y - m.m[7];
  return {float((m.m[4] * x - m.m[3] * y) / det), float((-m.m[1] * x + m.m[0] * y) / det)};
}

struct StarSpot {
  vec2 position;  // reference pixel, FITS 1-based
  double flux;
};

// Stars on a jittered grid, apart from each other and from the edges.
inline std::vector<StarSpot> starField() {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> jitter(-6, 6), flux(8000, 30000);
  std::vector<StarSpot> stars;
  for (int gy = 0; gy < 6; ++gy) {
    for (int gx = 0; gx < 8; ++gx) {
      const double x = 22 + gx * 28 + jitter(random), y = 20 + gy * 28 + jitter(random);
      stars.push_back({{float(x), float(y)}, flux(random)});
    }
  }
  return stars;
}

// The bias the last integration logged.
inline bool lastBias(const std::string& log, vec2& bias) {
  const size_t at = log.rfind(", bias ");
  return at != std::string::npos && std::sscanf(log.c_str() + at, ", bias %f %f", &bias.x, &bias.y) == 2;
}

// The green light's centroid (FITS 1-based) in a 9 x 9 window about `near`, above the
// window's lowest value.
inline vec2 centroid(const std::vector<float>& rgba, vec2 near) {
  const int cx = int(std::lround(near.x)) - 1, cy = int(std::lround(near.y)) - 1;
  float floor = 1e30f;
  for (int y = cy - 4; y <= cy + 4; ++y) {
    for (int x = cx - 4; x <= cx + 4; ++x) floor = std::min(floor, rgba[(size_t(y) * kW + x) * 4 + 1]);
  }
  double sum = 0, sx = 0, sy = 0;
  for (int y = cy - 4; y <= cy + 4; ++y) {
    for (int x = cx - 4; x <= cx + 4; ++x) {
      const double v = rgba[(size_t(y) * kW + x) * 4 + 1] - floor;
      sum += v;
      sx += v * (x + 1);
      sy += v * (y + 1);
    }
  }
  return {float(sx / sum), float(sy / sum)};
}

class StackerJobsTest : public StackerFixture {
protected:
  // The light of the stars seen through `map` (none without one) on kH rows of `width`
  // pixels, without the sky.
  static std::vector<double> starLight(const mat3* map, int width) {
    std::vector<double> image(size_t(width) * kH, 0.0);
    if (!map) return image;
    const double sigma = 1.3;
    for (const StarSpot& star : starField()) {
      const vec2 p = map->map(star.position);
      for (int y = int(p.y) - 7; y <= int(p.y) + 7; ++y) {
        for (int x = int(p.x) - 7; x <= int(p.x) + 7; ++x) {
          if (x < 1 || y < 1 || x > width || y > kH) continue;
          const double r2 = (x - p.x) * (x - p.x) + (y - p.y) * (y - p.y);
          image[size_t(y - 1) * width + (x - 1)] += star.flux / (2 * M_PI * sigma * sigma) * std::exp(-r2 / (2 * sigma * sigma));
        }
      }
    }
    return image;
  }

  // `values` with noise, as 16-bit samples offset by BZERO.
  static void addSamples(const std::vector<double>& values, std::mt19937& random, std::vector<int16_t>& samples) {
    std::normal_distribution<double> noise(0, 12);
    for (double v : values) samples.push_back(int16_t(int(std::clamp(std::round(v + noise(random)), 0.0, 65535.0)) - 32768));
  }

  // The lights registered over two darks of the usual size, the lights on port 0.
  NodeDSOStacker& registerOverTwoDarks() {
    for (int k = 0; k < 2; ++k) darks.push_back(writeMosaic("dark" + std::to_string(k) + ".fit", nullptr, 200, 1, 200 + k, false));
    NodeDSOStacker& stacker = makeNode();
    link(0, lights);
    link(2, darks);
    registerAndWait(stacker);
    return stacker;
  }

  // A raw 16-bit RGGB mosaic (or a mono frame), rows top-down, of the stars seen
  // through `map`, kH rows of `width` photosites.
  std::string writeMosaic(const std::string& name, const mat3* map, double level, double flat, uint32_t seed,
                          bool wcs, int width = kW, bool mosaic = true) {
    std::mt19937 random(seed);
    std::vector<double> image = starLight(map, width);
    for (double& v : image) v = (v + level) * flat;
    std::vector<int16_t> samples;
    addSamples(image, random, samples);
    std::vector<std::string> cards = {fitsCard("BZERO", "32768"), fitsCard("ROWORDER", "'TOP-DOWN'"),
                                      fitsCard("EXPTIME", "120.0")};
    if (mosaic) cards.push_back(fitsCard("BAYERPAT", "'RGGB'"));
    if (wcs) {
      for (const auto& [key, value] :
           {std::pair{"CTYPE1", "'RA---TAN-SIP'"}, {"CTYPE2", "'DEC--TAN-SIP'"}, {"CRVAL1", "150.0"},
            {"CRVAL2", "2.0"}, {"CRPIX1", "120.5"}, {"CRPIX2", "90.5"}, {"CD1_1", "-0.0003"}, {"CD1_2", "0.0"},
            {"CD2_1", "0.0"}, {"CD2_2", "0.0003"}, {"A_ORDER", "2"}, {"B_ORDER", "2"}, {"A_2_0", "1.0E-6"},
            {"B_0_2", "2.0E-6"}}) {
        cards.push_back(fitsCard(key, value));
      }
    }
    const fs::path path = dir.path() / name;
    writeFitsFile(path, imageCards(16, width, kH, 0, cards), bigEndian(samples));
    return path.string();
  }

  // A 16-bit RGB frame of the same stars, whose light reaches red, green and blue in
  // the proportions of `color`, over a grey sky.
  std::string writeColorFrame(const std::string& name, const mat3& map, double level, vec3 color, uint32_t seed) {
    std::mt19937 random(seed);
    const std::vector<double> light = starLight(&map, kW);
    std::vector<int16_t> samples;
    for (const float gain : {color.x, color.y, color.z}) {
      std::vector<double> plane(light);
      for (double& v : plane) v = level + gain * v;
      addSamples(plane, random, samples);
    }
    const fs::path path = dir.path() / name;
    writeFitsFile(path, imageCards(16, kW, kH, 3, {fitsCard("BZERO", "32768"), fitsCard("ROWORDER", "'TOP-DOWN'")}),
                  bigEndian(samples));
    return path.string();
  }

  // kFrames lights (the last one truncated), three darks and three flats. The sky
  // level differs a little between frames, as it does between real ones.
  void writeSet() {
    for (int k = 0; k < kFrames; ++k) {
      const mat3 map = frameMap(k);
      lights.push_back(writeMosaic("light" + std::to_string(k) + ".fit", &map, 1200 + 20 * k, 0.9, 100 + k, true));
    }
    fs::resize_file(lights.back(), 2880 * 3);
    for (int k = 0; k < 3; ++k) darks.push_back(writeMosaic("dark" + std::to_string(k) + ".fit", nullptr, 200, 1, 200 + k, false));
    for (int k = 0; k < 3; ++k) flats.push_back(writeMosaic("flat" + std::to_string(k) + ".fit", nullptr, 20000, 1, 300 + k, false));
  }

  // A new node on the lights, flats and darks as they are now (new sequences, as a
  // project opened again reads them), given the folder as a reopened project gives it.
  NodeDSOStacker& reopen(const fs::path& folder) {
    NodeDSOStacker& stacker = makeNode();
    link(0, lights);
    link(1, flats);
    link(2, darks);
    stacker.setCacheDirectory(folder.string());
    return stacker;
  }

  std::vector<float> stackPixels(NodeDSOStacker& stacker) {
    std::vector<float> pixels;
    gpuService.runSync([&] { pixels = readBack(*stacker.stack()); });
    return pixels;
  }

  void registerAndWait(NodeDSOStacker& stacker) {
    stacker.start();
    pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle; });
  }

  void integrateAndWait(NodeDSOStacker& stacker) {
    stacker.startIntegrate();
    pumpUntil([&] { return stacker.phase() == NodeDSOStacker::idle && !stacker.integrateTicketHeld(); });
  }

  std::vector<std::string> lights, darks, flats;
};

}  // namespace test
}  // namespace kelvo

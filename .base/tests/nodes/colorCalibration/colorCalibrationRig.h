#pragma once
// The color calibration node with real queues: the catalogue on loopback Gaia and
// SIMBAD servers, "main" pumped by the test thread, a "background" thread, the "gpu"
// service and an operation queue. And a colored star field: a synthetic sky rendered
// through a TAN WCS, each star in the reference color of its own temperature times a
// color cast, over a tinted sky, with the Gaia reply that lists the same stars.
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../astrometry/catalogTestRig.h"
#include "astrometry/catalog.h"
#include "astrometry/catalogGaia.h"
#include "common/threadQueue.h"
#include "gpu/gpuService.h"
#include "gpuTestContext.h"
#include "nodes/colorCalibration/nodeColorCalibration.h"
#include "nodes/operationQueue.h"
#include "skyField.h"
#include "syntheticSky.h"

namespace kelvo::test {

struct ColorFieldSpec {
  double raDeg = 150, decDeg = 30, arcsecPerPixel = 3;
  int width = 800, height = 600;
  std::array<float, 3> cast{0.8f, 1.0f, 1.25f};
  std::array<float, 3> sky{0.04f, 0.05f, 0.06f};
  float amplitude13 = 0.02f;  // peak of a magnitude 13 star before the cast
  float sigma = 1.5f, noise = 0.002f;
  uint32_t seed = 3;
};

struct ColorField {
  ColorFieldSpec spec;
  WCSModel wcs;
  std::vector<SkyStar> sky;      // the sky around the field, for a star database
  std::vector<SkyStar> inField;  // the stars rendered
  std::vector<double> kelvin;    // each rendered star's temperature
  std::vector<float> rgba;
};

inline double starKelvin(size_t i) {
  static const double table[] = {3600, 4400, 5200, 5900, 6700, 7800, 9500};
  return table[i % std::size(table)];
}

inline ColorField renderColorField(const ColorFieldSpec& spec) {
  ColorField field;
  field.spec = spec;
  field.wcs = tanWcs(spec.raDeg, spec.decDeg, spec.arcsecPerPixel, 0, false, spec.width, spec.height);
  SkySpec sky;
  sky.raDeg = spec.raDeg;
  sky.decDeg = spec.decDeg;
  sky.radiusDeg = 1.5;
  sky.seed = spec.seed;
  field.sky = syntheticSky(sky);
  const size_t pixels = static_cast<size_t>(spec.width) * static_cast<size_t>(spec.height);
  field.rgba.assign(pixels * 4, 0);
  std::mt19937 random(spec.seed);
  std::normal_distribution<float> noise(0, spec.noise);
  for (size_t p = 0; p < pixels; ++p) {
    for (int c = 0; c < 3; ++c) field.rgba[p * 4 + c] = spec.sky[c] + noise(random);
    field.rgba[p * 4 + 3] = 1;
  }
  const int reach = static_cast<int>(std::ceil(5 * spec.sigma));
  for (const SkyStar& star : field.sky) {
    const vec2 p = field.wcs.skyToPixelDeg(star.raDeg, star.decDeg);
    const double x = p.x, y = p.y;
    if (x < 0.5 || y < 0.5 || x > spec.width + 0.5 || y > spec.height + 0.5) continue;
    const double kelvin = starKelvin(field.inField.size());
    field.inField.push_back(star);
    field.kelvin.push_back(kelvin);
    const std::array<float, 3> color = rgb_reference_from_temperature(kelvin);
    const double amplitude = spec.amplitude13 * std::pow(10, -0.4 * (star.mag - 13));
    const int cx = static_cast<int>(std::lround(x)) - 1, cy = static_cast<int>(std::lround(y)) - 1;
    for (int j = std::max(cy - reach, 0); j <= std::min(cy + reach, spec.height - 1); ++j) {
      for (int i = std::max(cx - reach, 0); i <= std::min(cx + reach, spec.width - 1); ++i) {
        const double dx = i + 1 - x, dy = j + 1 - y;
        const double v = amplitude * std::exp(-(dx * dx + dy * dy) / (2.0 * spec.sigma * spec.sigma));
        float* at = &field.rgba[(static_cast<size_t>(j) * spec.width + i) * 4];
        for (int c = 0; c < 3; ++c) at[c] += static_cast<float>(v * color[c] * spec.cast[c]);
      }
    }
  }
  for (size_t p = 0; p < pixels; ++p)
    for (int c = 0; c < 3; ++c) field.rgba[p * 4 + c] = std::min(field.rgba[p * 4 + c], 1.0f);
  return field;
}

// The Gaia TSV reply listing the rendered stars with their temperatures.
inline std::string gaiaReply(const ColorField& field) {
  std::string body = "source_id\tra\tdec\tphot_g_mean_mag\tteff_gspphot\n";
  for (size_t i = 0; i < field.inField.size(); ++i) {
    char line[160];
    std::snprintf(line, sizeof line, "%llu\t%.10f\t%.10f\t%.2f\t%.0f\n", 5000000000000000000ull + i,
                  field.inField[i].raDeg, field.inField[i].decDeg, field.inField[i].mag, field.kelvin[i]);
    body += line;
  }
  return body;
}

class ColorCalibrationRig {
public:
  ColorCalibrationRig() {
    background.start("background", false);
    gpuService.start();
    node = std::make_unique<NodeColorCalibration>(gpu(), catalog, servers.main(), background, gpuService);
    node->setOperationQueue(&operations);
  }
  ~ColorCalibrationRig() {
    node.reset();
    gpuService.stop(false);
    background.stop(false);
  }
  ColorCalibrationRig(const ColorCalibrationRig&) = delete;
  ColorCalibrationRig& operator=(const ColorCalibrationRig&) = delete;

  // Pumps "main" until the node's run has ended.
  bool finish() {
    return pumpUntil(servers.main(), [this] { return !node->running(); }, std::chrono::seconds(120));
  }

  CatalogRig servers;
  Catalog catalog{servers.http()};
  ThreadQueue background;
  GpuService gpuService{&servers.main()};
  OperationQueue operations;
  std::unique_ptr<NodeColorCalibration> node;
};

}  // namespace kelvo::test

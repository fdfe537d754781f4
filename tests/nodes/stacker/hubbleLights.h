#pragma once
// Mono lights cut from the Hubble exposure of the test data at known whole-pixel
// dithers: the exposure scaled to [0, 1] (its brightest stars clipped at 1) over a sky
// of 0.04, shaped by a function of the light and the place, with noise of 0.002.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>

#include "common/vecmath.h"
#include "floatExtension.h"
#include "testData.h"

namespace kelvo::test {

inline constexpr int kHubbleSide = 512;

// Where light k's top-left pixel lies in the exposure.
inline vec2 hubbleOrigin(int k) {
  return {float(256 + int(std::lround(17 * std::sin(2.1 * k)))), float(256 + int(std::lround(15 * std::cos(1.3 * k))))};
}

// The sky of light k at (x, y), both in [0, 1] across the frame, given the scene's
// value v (stars over a sky of 0.04).
using HubbleSky = std::function<float(int k, float v, float x, float y)>;

// `count` lights of kHubbleSide rows of kHubbleSide values, top row first; false when
// the exposure is missing.
inline bool hubbleLights(int count, const HubbleSky& sky, std::vector<std::vector<float>>& lights) {
  int width = 0, height = 0;
  std::vector<float> rgba;
  const std::filesystem::path exposure =
      testDataFile("python-drizzle-testdata/usr/share/python-drizzle/test_data/j8bt06nyq_flt.fits");
  if (!readFloatExtension(exposure, 1, width, height, rgba)) return false;
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 0.002f);
  lights.clear();
  for (int k = 0; k < count; ++k) {
    const vec2 o = hubbleOrigin(k);
    std::vector<float>& values = lights.emplace_back();
    for (int y = 0; y < kHubbleSide; ++y) {
      for (int x = 0; x < kHubbleSide; ++x) {
        const size_t at = (size_t(y + int(o.y)) * width + size_t(x + int(o.x))) * 4;
        const float value = std::isfinite(rgba[at]) ? rgba[at] : 0.0f;
        const float scene = std::clamp(value / 20000.0f, 0.0f, 1.0f) + 0.04f;
        values.push_back(sky(k, scene, float(x) / (kHubbleSide - 1), float(y) / (kHubbleSide - 1)) + noise(random));
      }
    }
  }
  return true;
}

}  // namespace kelvo::test

#pragma once
// Synthetic skies with a known background: Gaussian pixel noise around a level per
// color (optionally rising across the frame or falling towards its corners), Gaussian stars of random brightness (clipped at the frame's top, as a
// camera saturates), optionally written in ADU (an offset and a scale, as stacking
// programs save float and 32-bit frames). The same seed gives the same sky.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kelvo::test {

struct NoisySky {
  const char* what;
  float red, green, blue;  // background per color, in [0, 1]
  float noise;             // pixel noise of each color
  float offset = 0;        // ADU: value = offset + scale x unit value
  float scale = 1;
  float gradient = 0;      // the background grows by this factor from left to right
  float vignetting = 0;    // the share of the background lost in the corners
};

// The background's factor at pixel (x, y) of a w x h sky.
inline float skyShape(const NoisySky& sky, int x, int y, int w, int h) {
  const float u = w > 1 ? float(x) / (w - 1) : 0;
  const float dx = 2 * u - 1;
  const float dy = h > 1 ? 2 * float(y) / (h - 1) - 1 : 0;
  return (1 + sky.gradient * u) * (1 - sky.vignetting * (dx * dx + dy * dy) / 2);
}

constexpr int kSkyWidth = 384;
constexpr int kSkyHeight = 256;

// RGBA floats, kSkyWidth x kSkyHeight unless told, one star per 1500 pixels with
// peaks between 0.02 and 2 of the unit range (the brighter ones saturate at 1).
inline std::vector<float> noisySky(const NoisySky& sky, uint32_t seed, int w = kSkyWidth, int h = kSkyHeight) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0, sky.noise);
  std::vector<float> unit(size_t(w) * h * 4);
  for (size_t i = 0; i < unit.size(); i += 4) {
    const int pixel = int(i / 4);
    const float shape = skyShape(sky, pixel % w, pixel / w, w, h);
    unit[i] = sky.red * shape + noise(random);
    unit[i + 1] = sky.green * shape + noise(random);
    unit[i + 2] = sky.blue * shape + noise(random);
  }
  std::uniform_real_distribution<float> uniform(0, 1);
  for (int star = 0; star < w * h / 1500; ++star) {
    const float cx = uniform(random) * w, cy = uniform(random) * h;
    const float peak = 0.02f * std::pow(100.0f, uniform(random));
    for (int y = std::max(0, int(cy) - 6); y < std::min(h, int(cy) + 7); ++y) {
      for (int x = std::max(0, int(cx) - 6); x < std::min(w, int(cx) + 7); ++x) {
        const float r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        const float v = peak * std::exp(-r2 / (2 * 1.5f * 1.5f));
        for (int c = 0; c < 3; ++c) unit[(size_t(y) * w + x) * 4 + c] += v;
      }
    }
  }
  for (size_t i = 0; i < unit.size(); i += 4) {
    for (int c = 0; c < 3; ++c) unit[i + c] = sky.offset + sky.scale * std::min(unit[i + c], 1.0f);
    unit[i + 3] = 1;
  }
  return unit;
}

// The median of channel c (0 to 2) of RGBA floats.
inline float channelMedian(const std::vector<float>& rgba, int c) {
  std::vector<float> values;
  values.reserve(rgba.size() / 4);
  for (size_t i = c; i < rgba.size(); i += 4) values.push_back(rgba[i]);
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The share of pixels of RGBA floats whose mean of the three colors reaches `level`.
inline float greyShareAtLeast(const std::vector<float>& rgba, float level) {
  size_t count = 0;
  for (size_t i = 0; i < rgba.size(); i += 4) count += (rgba[i] + rgba[i + 1] + rgba[i + 2]) / 3 >= level;
  return rgba.empty() ? 0 : float(count) / float(rgba.size() / 4);
}

// The median of the mean of the three colors of RGBA floats, the level the background
// measurement takes of a sky.
inline float greyMedian(const std::vector<float>& rgba) {
  std::vector<float> values;
  values.reserve(rgba.size() / 4);
  for (size_t i = 0; i < rgba.size(); i += 4) values.push_back((rgba[i] + rgba[i + 1] + rgba[i + 2]) / 3);
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace kelvo::test

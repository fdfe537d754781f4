#pragma once
// The synthetic 24-megapixel sky the per-pixel benchmarks run on: Gaussian noise
// around a background level, one pixel in a thousand a star of random brightness,
// slightly colored. The same seed gives the same sky in every binary.
#include <cstddef>
#include <random>
#include <vector>

namespace kelvo::bench {

constexpr int kSkyWidth = 6000;
constexpr int kSkyHeight = 4000;
constexpr size_t kSkyPixels = size_t{kSkyWidth} * kSkyHeight;

// RGBA floats; red is the value x 1.05, green x `green`, blue x 0.9, alpha 1.
inline std::vector<float> makeSky(float background, float sigma, float green) {
  std::vector<float> rgba(kSkyPixels * 4);
  std::mt19937 random(1);
  std::normal_distribution<float> noise(background, sigma);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  for (size_t i = 0; i < kSkyPixels; ++i) {
    const float v = uniform(random) < 0.001f ? uniform(random) : noise(random);
    rgba[i * 4 + 0] = v * 1.05f;
    rgba[i * 4 + 1] = v * green;
    rgba[i * 4 + 2] = v * 0.9f;
    rgba[i * 4 + 3] = 1;
  }
  return rgba;
}

}  // namespace kelvo::bench

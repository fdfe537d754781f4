#pragma once
// Synthetic frames for the integrators' tests: grey RGBA noise around a level, and
// their upload into pool images.
#include <cstdint>
#include <random>
#include <vector>

#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"

namespace kelvo::test {

// width x height RGBA: level + Gaussian noise of the given sigma in R, G and B alike
// (a mosaic's layout), alpha 1.
inline std::vector<float> noisyFrame(int width, int height, float level, float sigma, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> gauss(0.0f, sigma);
  std::vector<float> rgba(size_t(width) * height * 4);
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    const float v = level + gauss(random);
    rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = v;
    rgba[i * 4 + 3] = 1;
  }
  return rgba;
}

inline ImageRef uploadFrame(int width, int height, const std::vector<float>& rgba) {
  ImageRef image = gpu().images().acquireRef("test.frame", width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
  image->upload(rgba.data());
  return image;
}

}  // namespace kelvo::test

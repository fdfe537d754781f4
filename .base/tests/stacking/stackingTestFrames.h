#pragma once
// Synthetic frames for the integrators' tests: grey RGBA noise around a level, and
// their upload into pool images.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "common/vecmath.h"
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

// A turn by `degrees` about (cx, cy), then a shift by (dx, dy).
inline mat3 turnAbout(double degrees, double cx, double cy, double dx, double dy) {
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  mat3 m;
  m.m[0] = float(c);
  m.m[1] = float(s);
  m.m[3] = float(-s);
  m.m[4] = float(c);
  m.m[6] = float(cx - c * cx + s * cy + dx);
  m.m[7] = float(cy - s * cx - c * cy + dy);
  return m;
}

inline ImageRef uploadFrame(int width, int height, const std::vector<float>& rgba) {
  ImageRef image = gpu().images().acquireRef("test.frame", width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
  image->upload(rgba.data());
  return image;
}

}  // namespace kelvo::test

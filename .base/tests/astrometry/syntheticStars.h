#pragma once
// Synthetic star fields for the star detector's tests: elliptical Gaussian stars on a
// flat background with Gaussian noise, rendered as RGBA (or as a Bayer mosaic), with
// positions in FITS pixels of the top-down image (the top-left pixel's centre is (1, 1)).
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kelvo::test {

struct TrueStar {
  double x = 0, y = 0;      // FITS pixels
  double amplitude = 0;     // peak above the background
  double sigma = 1.5;       // along the wide axis
  double sigmaMinor = 1.5;  // along the narrow axis
  double angle = 0;         // of the wide axis, radians from +x towards +y
  float color[3] = {1, 1, 1};

  double fwhm() const { return 2.35482 * sigma; }
  double flux() const { return 2 * M_PI * amplitude * sigma * sigmaMinor; }
};

// Light of the star at pixel (i, j), 0-based, sampled at the pixel's centre.
inline double starLight(const TrueStar& s, int i, int j) {
  const double dx = i + 1 - s.x, dy = j + 1 - s.y;
  const double c = std::cos(s.angle), n = std::sin(s.angle);
  const double u = dx * c + dy * n, v = -dx * n + dy * c;
  return s.amplitude * std::exp(-0.5 * (u * u / (s.sigma * s.sigma) +
                                        v * v / (s.sigmaMinor * s.sigmaMinor)));
}

// RGBA: background + stars (times their color) + noise in each color; alpha 1.
inline std::vector<float> renderField(int width, int height, const std::vector<TrueStar>& stars,
                                      float background, float noise, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> gauss(0.0f, noise);
  std::vector<float> rgba(size_t(width) * height * 4, 0.0f);
  for (const TrueStar& s : stars) {
    const int reach = int(std::ceil(6 * s.sigma)) + 1;
    const int cx = int(std::lround(s.x)) - 1, cy = int(std::lround(s.y)) - 1;
    for (int j = std::max(cy - reach, 0); j <= std::min(cy + reach, height - 1); ++j) {
      for (int i = std::max(cx - reach, 0); i <= std::min(cx + reach, width - 1); ++i) {
        const double light = starLight(s, i, j);
        float* p = rgba.data() + (size_t(j) * width + i) * 4;
        for (int c = 0; c < 3; ++c) p[c] += float(light * s.color[c]);
      }
    }
  }
  for (size_t k = 0; k < size_t(width) * height; ++k) {
    float* p = rgba.data() + k * 4;
    for (int c = 0; c < 3; ++c) p[c] += background + gauss(random);
    p[3] = 1;
  }
  return rgba;
}

// The red, green or blue value of each pixel as a Bayer sensor with the red photosite
// at (phaseX, phaseY) records it, stored in red, green and blue alike.
inline std::vector<float> toMosaic(const std::vector<float>& rgba, int width, int height,
                                   int phaseX, int phaseY) {
  std::vector<float> mosaic(rgba.size());
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      const int cx = (i - phaseX) & 1, cy = (j - phaseY) & 1;
      const int color = cx == cy ? 2 * cx : 1;
      const size_t k = (size_t(j) * width + i) * 4;
      const float v = rgba[k + color];
      mosaic[k] = mosaic[k + 1] = mosaic[k + 2] = v;
      mosaic[k + 3] = 1;
    }
  }
  return mosaic;
}

// Well separated stars on a grid with jittered sub-pixel positions.
inline std::vector<TrueStar> starGrid(int width, int height, int spacing, double sigma,
                                      uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> jitter(-0.5, 0.5), brightness(0.05, 0.5);
  std::vector<TrueStar> stars;
  for (int y = spacing; y <= height - spacing; y += spacing) {
    for (int x = spacing; x <= width - spacing; x += spacing) {
      TrueStar s;
      s.x = x + 0.5 + jitter(random);
      s.y = y + 0.5 + jitter(random);
      s.amplitude = brightness(random);
      s.sigma = s.sigmaMinor = sigma;
      stars.push_back(s);
    }
  }
  return stars;
}

}  // namespace kelvo::test

/*
 * Converts a float image to packed 8-bit RGB for the clipboard, sending each of a pixel's three
 * output bytes through toByte.
 */
#include "application/clipboardPixels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kelvo {
namespace {

uint8_t toByte(float value, bool srgb) {
  float v = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
  // The sRGB curve is applied after clamping, so its input lies in 0..1: 0.5 becomes about 0.7354,
  // which scales to 187.5 and rounds to 188.
  if (srgb) v = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
  return static_cast<uint8_t>(std::clamp(std::lround(v * 255.0f), 0L, 255L));
}

}  // namespace

std::vector<uint8_t> clipboardPixels(const float* pixels, int width, int height, int channels, bool srgb) {
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> rgb(count * 3);
  for (size_t i = 0; i < count; ++i) {
    const float* p = pixels + i * static_cast<size_t>(channels);
    for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = toByte(channels == 1 ? p[0] : p[c], srgb);
  }
  return rgb;
}

}  // namespace kelvo

#pragma once
// What the export tests share: a small image with values inside, at and beyond
// [0, 1] (and non-finite ones where asked), uploaded into a pool image, and the host
// reference of the packed samples the converter must produce.
#include <vulkan/vulkan.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpuTestHelpers.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/imageRef.h"

namespace kelvo::test {

// channels 4 (RGBA) or 1; alpha is 1. With `special`, a few samples are NaN, ±inf.
inline std::vector<float> exportPixels(int width, int height, int channels, bool special) {
  std::vector<float> pixels(size_t(width) * height * channels);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const bool alpha = channels == 4 && i % 4 == 3;
    // Spread over [-0.25, 1.25] in steps that land on no rounding boundary.
    pixels[i] = alpha ? 1.0f : -0.25f + float((i * 7919) % 1500) / 1000.0f + 0.000123f;
  }
  if (special && pixels.size() > 12) {
    pixels[1] = std::numeric_limits<float>::quiet_NaN();
    pixels[5] = std::numeric_limits<float>::infinity();
    pixels[9] = -std::numeric_limits<float>::infinity();
  }
  return pixels;
}

inline ImageRef uploadedImage(GpuContext& gpu, int width, int height, int channels, const std::vector<float>& pixels) {
  const VkFormat format = channels == 1 ? VK_FORMAT_R32_SFLOAT : VK_FORMAT_R32G32B32A32_SFLOAT;
  ImageRef image = gpu.images().acquireRef("export.test", width, height, format);
  if (channels == 4) {
    image->upload(pixels.data());
    return image;
  }
  // Image::upload takes RGBA only: copy the single channel from a buffer.
  GpuBuffer staging = hostBuffer(gpu, uint32_t(pixels.size()));
  std::memcpy(staging.mapped(), pixels.data(), pixels.size() * sizeof(float));
  GpuBatch batch = gpu.beginBatch();
  batch.copy(staging.buffer(), *image);
  gpu.submit(batch);
  return image;
}

// The sample value of channel c of pixel i (grey RGB for one channel).
inline float exportSample(const std::vector<float>& pixels, int channels, size_t pixel, int c) {
  return channels == 1 ? pixels[pixel] : pixels[pixel * 4 + c];
}

// Clamped to [0, 1] (non-finite as 0), scaled and rounded to the nearest code.
inline uint32_t exportCode(float v, int bits) {
  if (!std::isfinite(v)) v = 0;
  v = std::fmin(std::fmax(v, 0.0f), 1.0f);
  return uint32_t(std::floor(v * (bits == 16 ? 65535.0f : 255.0f) + 0.5f));
}

// Packed RGB samples in host (little-endian) order: codes of 8 or 16 bits, or the
// floats themselves for 32.
inline std::vector<uint8_t> exportReference(const std::vector<float>& pixels, int width, int height, int channels,
                                            int bits) {
  std::vector<uint8_t> bytes;
  for (size_t p = 0; p < size_t(width) * height; ++p) {
    for (int c = 0; c < 3; ++c) {
      const float v = exportSample(pixels, channels, p, c);
      uint32_t word = exportCode(v, bits);
      if (bits == 32) std::memcpy(&word, &v, sizeof word);
      for (int b = 0; b < bits / 8; ++b) bytes.push_back(uint8_t(word >> (8 * b)));
    }
  }
  return bytes;
}

}  // namespace kelvo::test

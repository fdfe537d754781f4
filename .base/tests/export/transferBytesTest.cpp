// Read-back and export bytes against a host reference, over formats and sizes that
// exercise row pitches (odd widths, single rows and columns): the mapped path where
// device memory is host memory must give the same bytes the copy path gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "export/exportConverter.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuBuffer.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"

namespace kelvo {
namespace {

// Channel values k / 4096 in about [-0.07, 1.15] (their 8- and 16-bit codes are exact
// in float arithmetic, so the reference needs no rounding care), with NaN and the
// infinities among them.
std::vector<float> samples(size_t count) {
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = static_cast<float>(static_cast<int>(i * 7919 % 5000) - 300) / 4096.0f;
  const float special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
  for (size_t i = 0; i < 3 && 5 * i + 1 < count; ++i) values[5 * i + 1] = special[i];
  return values;
}

// The image's values as packed red, green, blue floats (a mono image as grey).
std::vector<float> packedRgb(const std::vector<float>& values, int channels) {
  const size_t pixels = values.size() / static_cast<size_t>(channels);
  std::vector<float> rgb(pixels * 3);
  for (size_t p = 0; p < pixels; ++p) {
    for (size_t c = 0; c < 3; ++c) rgb[3 * p + c] = values[p * channels + (channels == 1 ? 0 : c)];
  }
  return rgb;
}

std::vector<uint8_t> codes(const std::vector<float>& rgb, int bitDepth) {
  const float scale = bitDepth == 8 ? 255.0f : 65535.0f;
  std::vector<uint8_t> bytes(rgb.size() * static_cast<size_t>(bitDepth / 8));
  for (size_t i = 0; i < rgb.size(); ++i) {
    const float v = std::isfinite(rgb[i]) ? std::fmin(std::fmax(rgb[i], 0.0f), 1.0f) : 0.0f;
    const auto code = static_cast<uint32_t>(std::floor(v * scale + 0.5f));
    if (bitDepth == 8) {
      bytes[i] = static_cast<uint8_t>(code);
    } else {
      const auto word = static_cast<uint16_t>(code);
      std::memcpy(&bytes[2 * i], &word, 2);
    }
  }
  return bytes;
}

void fill(GpuContext& gpu, Image& image, const std::vector<float>& values) {
  if (image.format() == VK_FORMAT_R32G32B32A32_SFLOAT) {
    image.upload(values.data());
    return;
  }
  GpuBuffer source = test::hostBuffer(gpu, static_cast<uint32_t>(values.size()));
  std::memcpy(source.mapped(), values.data(), values.size() * 4);
  GpuBatch batch = gpu.beginBatch();
  batch.copy(source.buffer(), image);
  gpu.submit(batch);
}

TEST(TransferBytesTest, ReadbackAndExportMatchTheHost) {
  GpuContext& gpu = test::gpu();
  ExportConverter converter(gpu);
  const std::pair<int, int> sizes[] = {{1, 1}, {3, 5}, {37, 19}, {1001, 3}, {1, 17}, {4099, 2}};
  for (VkFormat format : {VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32_SFLOAT}) {
    const int channels = format == VK_FORMAT_R32_SFLOAT ? 1 : 4;
    for (auto [width, height] : sizes) {
      SCOPED_TRACE(testing::Message() << width << "x" << height << " channels " << channels);
      Image image(gpu, width, height, format);
      EXPECT_EQ(image.mapped(), deviceMemoryIsHostMemory(gpu));
      const std::vector<float> values = samples(static_cast<size_t>(width) * height * channels);
      fill(gpu, image, values);

      std::vector<float> back(values.size());
      image.readback(back.data());
      EXPECT_EQ(std::memcmp(back.data(), values.data(), values.size() * 4), 0);
      // The last rows alone, as a band reader asks for them.
      const int first = height / 2;
      const size_t rowFloats = static_cast<size_t>(width) * channels;
      std::vector<float> band(rowFloats * (height - first));
      image.readbackRows(first, height - first, band.data());
      EXPECT_EQ(std::memcmp(band.data(), values.data() + first * rowFloats, band.size() * 4), 0);

      const std::vector<float> rgb = packedRgb(values, channels);
      const std::vector<uint8_t> floats = converter.convert(image, 32);
      ASSERT_EQ(floats.size(), rgb.size() * 4);
      EXPECT_EQ(std::memcmp(floats.data(), rgb.data(), floats.size()), 0);
      for (int bits : {8, 16}) EXPECT_EQ(converter.convert(image, bits), codes(rgb, bits)) << bits << " bits";
    }
  }
}

}  // namespace
}  // namespace kelvo

// The export converter against a host computation of the same packing, for odd sizes,
// every depth, color and single-channel images, whole or in slices; its buffers
// grow only when needed; bands of rows give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "errorOf.h"
#include "export/exportConverter.h"
#include "exportTestSupport.h"
#include "gpuTestContext.h"

namespace kelvo {
namespace {

TEST(ExportConverterTest, MatchesTheHostPackingForOddSizes) {
  GpuContext& gpu = test::gpu();
  ExportConverter whole(gpu);
  // Slices of 64 bytes (at the device's offset alignment): many passes, a short last one.
  ExportConverter sliced(gpu, 64);
  struct Case {
    int width, height, channels;
    bool special;
  } cases[] = {{1, 1, 4, false}, {3, 5, 4, true}, {7, 3, 4, true},  {17, 13, 4, true},
               {1, 1, 1, false}, {5, 3, 1, true}, {13, 17, 1, true}, {301, 7, 4, true}};
  for (const Case& c : cases) {
    const std::vector<float> pixels = test::exportPixels(c.width, c.height, c.channels, c.special);
    ImageRef image = test::uploadedImage(gpu, c.width, c.height, c.channels, pixels);
    for (int bits : {8, 16, 32}) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " channels " << c.channels << " bits " << bits);
      const std::vector<uint8_t> reference = test::exportReference(pixels, c.width, c.height, c.channels, bits);
      for (ExportConverter* converter : {&whole, &sliced}) {
        const std::vector<uint8_t> bytes = converter->convert(*image, bits);
        ASSERT_EQ(bytes.size(), ExportConverter::packedBytes(c.width, c.height, bits));
        EXPECT_EQ(bytes, reference);
        // In bands of two rows, most starting inside a word.
        std::vector<uint8_t> banded(bytes.size());
        const size_t rowBytes = ExportConverter::packedBytes(c.width, 1, bits);
        const UnitRange range = converter->sampleRange(*image, bits, std::nullopt);
        for (int row = 0; row < c.height; row += 2) {
          const int count = std::min(2, c.height - row);
          converter->convertRows(*image, bits, range, row, count, banded.data() + row * rowBytes);
        }
        EXPECT_EQ(banded, reference);
      }
    }
  }
}

// Linear frames at 16 bits, by the value scale they carry: one in 0-1 keeps its
// values, those outside [0, 1] clamped (a negative background, an addition's
// highlights, dead pixels at -3, a column divided by a dead flat column); one in
// camera units is mapped by its measured range, minimum to 0 and maximum to 65535,
// however near [0, 1] its values lie (a dark of a few ADU).
TEST(ExportConverterTest, LinearFramesOutsideTheUnitRangeClampOrMapByTheirScale) {
  GpuContext& gpu = test::gpu();
  ExportConverter converter(gpu);
  struct Case {
    const char* what;
    ValueScale scale;
    float values[4];
    uint16_t codes[4];
  } cases[] = {
      {"processed", ValueScale::Unit, {-0.02f, 0.25f, 0.997f, 1.5f}, {0, 16384, 65338, 65535}},
      {"dead pixels at -3", ValueScale::Unit, {-3, 0.25f, 0.5f, 0.75f}, {0, 16384, 32768, 49151}},
      {"a dead flat column", ValueScale::Unit, {0.25f, 0.5f, 1.8f, 390}, {16384, 32768, 65535, 65535}},
      {"ADU", ValueScale::Camera, {280, 500, 720, 1000}, {0, 20025, 40049, 65535}},
      {"a dark of a few ADU", ValueScale::Camera, {-0.1f, 0.3f, 0.7f, 1.9f}, {0, 13107, 26214, 65535}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> pixels;
    for (float v : c.values) pixels.insert(pixels.end(), {v, v, v, 1});
    ImageRef image = test::uploadedImage(gpu, 4, 1, 4, pixels);
    const std::vector<uint8_t> bytes = converter.convert(*image, 16, c.scale);
    ASSERT_EQ(bytes.size(), 4u * 3 * 2);
    const auto* codes = reinterpret_cast<const uint16_t*>(bytes.data());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(codes[i * 3], c.codes[i]) << c.values[i];
  }
}

TEST(ExportConverterTest, BuffersGrowOnlyForLargerImages) {
  GpuContext& gpu = test::gpu();
  ExportConverter converter(gpu);
  EXPECT_EQ(converter.capacity(), 0u);
  struct Step {
    int width, height, bits;
    uint64_t capacity;
    int allocations;
  } steps[] = {
      {1, 1, 8, 4, 1},         // 3 bytes from a 4-byte buffer
      {1, 1, 16, 8, 2},        // 6 bytes: grows
      {2, 1, 8, 8, 2},         // 6 bytes: fits
      {10, 10, 16, 600, 3},    // grows
      {3, 3, 8, 600, 3},       // smaller: kept
      {10, 10, 16, 600, 3},    // the same again: kept
      {11, 10, 8, 600, 3},     // 330 bytes: fits
  };
  for (const Step& s : steps) {
    const std::vector<float> pixels = test::exportPixels(s.width, s.height, 4, false);
    ImageRef image = test::uploadedImage(gpu, s.width, s.height, 4, pixels);
    const std::vector<uint8_t> bytes = converter.convert(*image, s.bits);
    EXPECT_EQ(bytes, test::exportReference(pixels, s.width, s.height, 4, s.bits));
    EXPECT_EQ(converter.capacity(), s.capacity) << s.width << "x" << s.height;
    EXPECT_EQ(converter.allocations(), s.allocations) << s.width << "x" << s.height;
  }
}

TEST(ExportConverterTest, RefusesOtherDepthsAndCountsBytesIn64Bits) {
  GpuContext& gpu = test::gpu();
  ExportConverter converter(gpu);
  ImageRef image = test::uploadedImage(gpu, 2, 2, 4, test::exportPixels(2, 2, 4, false));
  EXPECT_EQ(test::errorOf([&] { converter.convert(*image, 12); }), "unsupported export bit depth 12");
  std::vector<uint8_t> rows(2 * ExportConverter::packedBytes(2, 1, 8));
  EXPECT_EQ(test::errorOf([&] { converter.convertRows(*image, 8, {}, 1, 2, rows.data()); }),
            "rows 1 to 3 are outside the image of 2 rows");
  // 400 megapixels at 16 bits: 2.4 GB, past 32 bits.
  EXPECT_EQ(ExportConverter::packedBytes(20000, 20000, 16), 2400000000ull);
  EXPECT_EQ(ExportConverter::packedBytes(0, 5, 8), 0u);
}

}  // namespace
}  // namespace kelvo

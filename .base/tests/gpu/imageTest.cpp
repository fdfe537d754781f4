/*
 * Exercises the GPU Image class on the shared test device: byte-size arithmetic, constructor
 * refusals, transfer errors, and round trips through upload, readback, row bands, a hand-recorded
 * one-channel copy and image-to-image copies. patternOf fills buffers with special float bit
 * patterns followed by varied filler, and expectSameBits compares raw bits, so NaN payloads and
 * signed zeros are checked, which float equality could not do. A new image starts in the undefined
 * layout; prepare, upload and copyFrom leave images in the general layout, which readback expects.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/largeBuffer.h"
#include "errorOf.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "logCapture.h"

namespace kelvo {
namespace {

using test::errorOf;

constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;
constexpr VkFormat kR = VK_FORMAT_R32_SFLOAT;

// Float values whose bits must survive untouched: NaNs with payloads and both signs,
// infinities, signed zeros, denormals and the extremes.
std::vector<uint32_t> specialBits() {
  return {0x7FC00000u, 0xFFC00001u, 0x7F800001u, 0x7FBFFFFFu, 0x7F800000u, 0xFF800000u,
          0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x00400000u, 0x7F7FFFFFu,
          0xFF7FFFFFu, 0x00800000u, 0x3F800000u, 0xBE99999Au};
}

// After the special values, each float is its index times an odd multiplier, wrapped to 32 bits,
// so indices below 2^32 get distinct bit patterns and a misplaced value shows up.
std::vector<float> patternOf(size_t count) {
  const std::vector<uint32_t> special = specialBits();
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t bits = i < special.size() ? special[i] : static_cast<uint32_t>(i * 2654435761u);
    // memcpy moves the bits as they are, so no float conversion can touch a NaN payload or a
    // denormal.
    std::memcpy(&values[i], &bits, 4);
  }
  return values;
}

void expectSameBits(const std::vector<float>& want, const std::vector<float>& got) {
  ASSERT_EQ(want.size(), got.size());
  // memcmp gives one overall verdict; the loop then names the first differing index and stops, so
  // a wholly wrong buffer reports one failure instead of thousands.
  EXPECT_EQ(std::memcmp(want.data(), got.data(), want.size() * 4), 0);
  for (size_t i = 0; i < want.size(); ++i) {
    uint32_t a, b;
    std::memcpy(&a, &want[i], 4);
    std::memcpy(&b, &got[i], 4);
    if (a != b) {
      ADD_FAILURE() << "value " << i << ": " << std::hex << a << " came back as " << b;
      return;
    }
  }
}

TEST(ImageTest, BytesAreSixtyFourBit) {
  // 12000 × 12000 × 16 bytes = 2,304,000,000, past a signed 32-bit int, and 65536² × 16 = 2^36
  // overflows 32 bits entirely, so the size has to be computed in 64 bits.
  EXPECT_EQ(imageBytes(12000, 12000, kRGBA), 2304000000ull);
  EXPECT_EQ(imageBytes(12000, 12000, kR), 576000000ull);
  EXPECT_EQ(imageBytes(65536, 65536, kRGBA), 1ull << 36);
  // 3 × 2 pixels × 16 bytes = 96, not the 24 that four one-byte channels would take.
  EXPECT_EQ(imageBytes(3, 2, VK_FORMAT_R8G8B8A8_UNORM), 96u);  // the pool counts 16 per pixel
}

TEST(ImageTest, CreationChecks) {
  GpuContext& gpu = test::gpu();
  Image one(gpu, 1, 1, kRGBA);
  EXPECT_EQ(one.layout(), VK_IMAGE_LAYOUT_UNDEFINED);
  // One RGBA32F pixel is four 4-byte floats.
  EXPECT_EQ(one.bytes(), 16u);
  EXPECT_EQ(errorOf([&] { Image(gpu, 0, 5, kRGBA); }), "image size must be positive");
  EXPECT_EQ(errorOf([&] { Image(gpu, 5, -1, kR); }), "image size must be positive");
  EXPECT_EQ(errorOf([&] { Image(gpu, 4, 4, VK_FORMAT_R8G8B8_SRGB); }),
            "image format " + std::to_string(VK_FORMAT_R8G8B8_SRGB) + " cannot be stored and sampled");
  // maxImageDimension2D + 1 is the smallest width the constructor must refuse.
  const uint32_t maxDimension = gpu.limits().maxImageDimension2D;
  EXPECT_EQ(errorOf([&] { Image(gpu, static_cast<int>(maxDimension) + 1, 1, kR); }),
            "image size exceeds device limit");
}

TEST(ImageTest, AllocationBeyondTheDeviceIsRefused) {
  GpuContext& gpu = test::gpu();
  // 2.3 GB: more than lavapipe's heap, yet lavapipe would hand it out.
  const uint64_t bytes = imageBytes(12000, 12000, kRGBA);
  const GpuMemoryInfo memory = gpu.memoryInfo();
  // The test runs only where the image is larger than the heap or than one allocation may be;
  // construction must then throw, and it must log exactly one GPU memory error.
  if (bytes <= memory.heapSize && bytes <= gpu.limits().maxMemoryAllocationSize) {
    GTEST_SKIP() << "this device can hold a 12000 x 12000 RGBA32F image";
  }
  test::LogCapture log;
  EXPECT_EQ(errorOf([&] { Image(gpu, 12000, 12000, kRGBA); }), "image size exceeds device limit");
  EXPECT_EQ(log.count("<ERROR> GPU memory "), 1) << log.text();
}

TEST(ImageTest, TransferErrors) {
  GpuContext& gpu = test::gpu();
  Image rgba(gpu, 4, 3, kRGBA);
  Image mono(gpu, 4, 3, kR);
  std::vector<float> pixels(4 * 3 * 4, 1.0f);
  // This image was never prepared or written, so readback refuses it before checking the
  // destination pointer.
  EXPECT_EQ(errorOf([&] { rgba.readback(pixels.data()); }), "image has no pixels");
  EXPECT_EQ(errorOf([&] { rgba.readback(nullptr); }), "image readback is empty");
  EXPECT_EQ(errorOf([&] { rgba.upload(nullptr); }), "image upload is empty");
  EXPECT_EQ(errorOf([&] { mono.upload(pixels.data()); }), "image upload expects RGBA32F");
  Image other(gpu, 4, 3, VK_FORMAT_R32G32_SFLOAT);
  // prepare moves the two-channel image out of the undefined layout, so the readback below gets
  // past the no-pixels check and fails on the format.
  gpu.submit([&](VkCommandBuffer cb) { other.prepare(cb); });
  EXPECT_EQ(errorOf([&] { other.readback(pixels.data()); }), "image readback format not supported");
  Image wide(gpu, 5, 3, kRGBA);
  // Copying needs equal width, height and format; mono differs in format, wide in width.
  EXPECT_EQ(errorOf([&] { rgba.copyFrom(mono); }), "image copy size/format mismatch");
  EXPECT_EQ(errorOf([&] { rgba.copyFrom(wide); }), "image copy size/format mismatch");
}

TEST(ImageTest, PreparedImageReadsBack) {
  GpuContext& gpu = test::gpu();
  Image image(gpu, 2, 2, kRGBA);
  gpu.submit([&](VkCommandBuffer cb) {
    image.prepare(cb);
    image.prepare(cb);  // already general: records nothing
  });
  // Two prepare calls in one submission still end in the general layout.
  EXPECT_EQ(image.layout(), VK_IMAGE_LAYOUT_GENERAL);
  std::vector<float> pixels(16);
  EXPECT_NO_THROW(image.readback(pixels.data()));
}

TEST(ImageTest, RgbaRoundTripIsBitExact) {
  GpuContext& gpu = test::gpu();
  // A 1×1 image and an odd-sized 37×19 one (2812 floats), both also used for a second, reversed
  // upload.
  for (auto [width, height] : {std::pair{1, 1}, std::pair{37, 19}}) {
    Image image(gpu, width, height, kRGBA);
    const std::vector<float> pixels = patternOf(static_cast<size_t>(width) * height * 4);
    image.upload(pixels.data());
    std::vector<float> back(pixels.size());
    image.readback(back.data());
    expectSameBits(pixels, back);
    // A second upload reuses the staging buffer and replaces every value.
    std::vector<float> second(pixels.rbegin(), pixels.rend());
    image.upload(second.data());
    image.readback(back.data());
    expectSameBits(second, back);
  }
}

// Reading back into a vector replaces what it held with exactly the image, in the
// room reserved for it when there is some.
TEST(ImageTest, ReadbackIntoAVectorReplacesItsContents) {
  GpuContext& gpu = test::gpu();
  for (auto [width, height] : {std::pair{1, 1}, std::pair{29, 7}}) {
    Image image(gpu, width, height, kRGBA);
    const std::vector<float> pixels = patternOf(static_cast<size_t>(width) * height * 4);
    image.upload(pixels.data());
    // back holds three stale values but has room reserved for the whole image; readback must
    // resize it in place, which the data pointer check below proves, and must shrink the longer
    // vector to exactly the image size.
    std::vector<float> back(3, 1.0f);
    reserveLarge(back, pixels.size());
    const float* room = back.data();
    image.readback(back);
    expectSameBits(pixels, back);
    EXPECT_EQ(back.data(), room);
    std::vector<float> longer(pixels.size() * 2, 1.0f);
    image.readback(longer);
    expectSameBits(pixels, longer);
  }
}

// Bands of rows read back the same bits as the whole image; rows outside it are refused.
TEST(ImageTest, RowBandsReadBackTheirRows) {
  GpuContext& gpu = test::gpu();
  const int width = 13, height = 9;
  Image image(gpu, width, height, kRGBA);
  const std::vector<float> pixels = patternOf(static_cast<size_t>(width) * height * 4);
  image.upload(pixels.data());
  const size_t rowFloats = static_cast<size_t>(width) * 4;
  // Whole image, first row, a middle band of rows 4 to 6, and the last row; e.g. first 4 starts at
  // float 4 × 52 = 208 of the uploaded pattern.
  for (auto [first, rows] : {std::pair{0, 9}, std::pair{0, 1}, std::pair{4, 3}, std::pair{8, 1}}) {
    std::vector<float> band(rowFloats * rows);
    image.readbackRows(first, rows, band.data());
    const auto from = pixels.begin() + static_cast<ptrdiff_t>(first * rowFloats);
    expectSameBits(std::vector<float>(from, from + static_cast<ptrdiff_t>(rows * rowFloats)), band);
  }
  std::vector<float> band(rowFloats * height);
  // Refused: a negative first row, zero rows, rows 8 and 9 of a 9-row image, and ten rows.
  for (std::pair<int, int> range : {std::pair{-1, 2}, std::pair{0, 0}, std::pair{8, 2}, std::pair{0, 10}}) {
    EXPECT_EQ(errorOf([&] { image.readbackRows(range.first, range.second, band.data()); }),
              "image rows out of range");
  }
  EXPECT_EQ(errorOf([&] { image.readbackRows(0, 1, nullptr); }), "image readback is empty");
}

TEST(ImageTest, OneChannelReadbackIsBitExact) {
  GpuContext& gpu = test::gpu();
  const int width = 23, height = 11;
  Image image(gpu, width, height, kR);
  // One float per pixel, since the format has a single channel.
  const std::vector<float> values = patternOf(width * height);
  GpuBuffer source = test::hostBuffer(gpu, width * height);
  std::memcpy(source.mapped(), values.data(), values.size() * 4);
  // upload accepts only RGBA32F, so the one-channel image is filled by recording the copy here:
  // prepare to general, a barrier to transfer destination, the buffer copy, then a barrier back to
  // general, the layout readback needs.
  gpu.submit([&](VkCommandBuffer cb) {
    image.prepare(cb);
    auto toLayout = [&](VkImageLayout from, VkImageLayout to, VkAccessFlags src, VkAccessFlags dst,
                        VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage) {
      const VkImageMemoryBarrier barrier = imageMemoryBarrier(image.image(), from, to, src, dst);
      vkCmdPipelineBarrier(cb, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    };
    toLayout(VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT,
             VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    vkCmdCopyBufferToImage(cb, source.buffer(), image.image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &region);
    toLayout(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
             VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  });
  std::vector<float> back(values.size(), 0.0f);
  image.readback(back.data());
  expectSameBits(values, back);
}

TEST(ImageTest, CopyFromDuplicatesTheImage) {
  GpuContext& gpu = test::gpu();
  Image source(gpu, 16, 9, kRGBA);
  Image target(gpu, 16, 9, kRGBA);
  const std::vector<float> pixels = patternOf(16 * 9 * 4);
  source.upload(pixels.data());
  target.copyFrom(source);
  EXPECT_EQ(target.layout(), VK_IMAGE_LAYOUT_GENERAL);
  std::vector<float> back(pixels.size());
  target.readback(back.data());
  expectSameBits(pixels, back);
  // Reading the source again checks that copyFrom left its pixels unchanged.
  source.readback(back.data());
  expectSameBits(pixels, back);
  target.copyFrom(target);  // onto itself: nothing to do
  target.readback(back.data());
  expectSameBits(pixels, back);
  // A never-written source copies whatever it holds and leaves both general.
  Image blank(gpu, 16, 9, kRGBA);
  target.copyFrom(blank);
  EXPECT_EQ(blank.layout(), VK_IMAGE_LAYOUT_GENERAL);
}

TEST(ImageTest, FormatSelfTestLogsOneLine) {
  test::LogCapture log;
  // The format self-test must write exactly one line with this prefix, however many formats it
  // tries.
  checkImageFormat(test::gpu());
  EXPECT_EQ(log.count("image format: RGBA32F (RGB32F storage "), 1) << log.text();
}

}  // namespace
}  // namespace kelvo

/*
 * Tests readJpeg and writeJpeg. Decoding is compared byte for byte with djpeg's PNM output, both
 * for sample images and for a file written here. The writer test also checks the progress reports,
 * that no component is subsampled, the embedded ICC profile and how close the result stays to the
 * source. The failure tests check the messages for truncated, non-JPEG, oversized and missing
 * input and for invalid or unwritable output, and that a failed read leaves the frame's width as
 * it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/platform.h"
#include "fileIO/jpegFile.h"
#include "imageTestSupport.h"
#include "pnm.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

using test::errorOf;
using test::fileBytes;
using test::writeFileBytes;

std::filesystem::path sixelImages() {
  return test::testDataDir() / "libsixel-examples/usr/share/doc/libsixel-examples/examples/images";
}

// djpeg's decoding of a file (8-bit PGM or PPM).
test::Pnm djpeg(const std::filesystem::path& file, const test::TempDir& dir) {
  const auto out = dir.path() / "djpeg.pnm";
  // Both paths are wrapped in single quotes for the shell.
  EXPECT_TRUE(test::runCommand("djpeg -pnm -outfile '" + out.string() + "' '" + file.string() + "'"));
  const std::vector<uint8_t> bytes = fileBytes(out);
  return test::parsePnm(std::string(bytes.begin(), bytes.end()));
}

void expectMatchesDjpeg(const std::filesystem::path& file, int channels) {
  SCOPED_TRACE(file.filename().string());
  test::TempDir dir;
  FrameFile frame;
  readJpeg(file.string(), frame);
  const test::Pnm reference = djpeg(file, dir);
  EXPECT_EQ(frame.channels, channels);
  EXPECT_EQ(frame.width, reference.width);
  EXPECT_EQ(frame.height, reference.height);
  EXPECT_EQ(frame.channels, reference.channels);
  EXPECT_EQ(frame.bitDepth, 8);
  EXPECT_TRUE(frame.encoded);
  // Exact equality: readJpeg must decode to the same 8-bit samples as djpeg, including for the
  // progressive and grayscale files.
  EXPECT_TRUE(frame.samples == reference.samples);
}

// Sampling factors of every component of the first SOF segment.
std::vector<uint8_t> samplingFactors(const std::vector<uint8_t>& jpeg) {
  // Walks the segments after the 2-byte start marker. Each segment is 0xFF, a marker byte and a
  // big-endian length that counts itself but not the marker, so the next segment starts 2 + length
  // bytes later. A byte other than 0xFF where a segment should start ends the walk with an empty
  // result.
  for (size_t i = 2; i + 9 < jpeg.size();) {
    if (jpeg[i] != 0xff) return {};
    const uint8_t marker = jpeg[i + 1];
    const size_t length = static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
    // For SOF0 to SOF2, byte 9 of the segment is the component count. Each component has a 3-byte
    // entry starting at byte 10 (id, then sampling byte), hence i + 11 + 3c.
    if (marker >= 0xc0 && marker <= 0xc2) {
      std::vector<uint8_t> factors;
      for (int c = 0; c < jpeg[i + 9]; ++c) factors.push_back(jpeg[i + 11 + 3 * c]);
      return factors;
    }
    i += 2 + length;
  }
  return {};
}

TEST(JpegReader, RealFilesMatchDjpeg) {
  REQUIRE_INPUT(test::haveTool("djpeg"), "djpeg missing");
  REQUIRE_INPUT(std::filesystem::exists(sixelImages() / "snake.jpg"), "images missing");
  expectMatchesDjpeg(sixelImages() / "snake.jpg", 3);
  expectMatchesDjpeg(sixelImages() / "snake-progressive.jpg", 3);
  expectMatchesDjpeg(sixelImages() / "snake-grayscale.jpg", 1);
}

TEST(JpegWriter, QualityProfileAndNoSubsampling) {
  REQUIRE_INPUT(test::haveTool("djpeg"), "djpeg missing");
  test::TempDir dir;
  // Neither size is a multiple of 8, which leaves partial blocks at the right and bottom edges.
  const int width = 67, height = 41;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / width);
      p[1] = static_cast<uint8_t>(y * 255 / height);
      p[2] = static_cast<uint8_t>((x + y) * 2);
    }
  }
  const auto path = dir.path() / "out.jpg";
  std::vector<float> progress;
  writeJpeg(path.string(), width, height, pixels.data(), 95,
            [](float f, void* user) { static_cast<std::vector<float>*>(user)->push_back(f); },
            &progress);
  // The writer reports exactly twice: once at the start and once at the end.
  EXPECT_EQ(progress, (std::vector<float>{0.0f, 1.0f}));
  // 0x11 means 1 x 1 sampling for each of the three components, that is, no chroma subsampling.
  EXPECT_EQ(samplingFactors(fileBytes(path)), (std::vector<uint8_t>{0x11, 0x11, 0x11}));

  const auto icc = dir.path() / "profile.icc";
  // djpeg -icc extracts the embedded profile, which must match the system sRGB profile byte for
  // byte.
  ASSERT_TRUE(test::runCommand("djpeg -icc '" + icc.string() + "' '" + path.string() + "' >/dev/null"));
  EXPECT_FALSE(systemSrgbProfile().empty());
  EXPECT_TRUE(fileBytes(icc) == systemSrgbProfile());

  expectMatchesDjpeg(path, 3);
  // Quality 95 without subsampling stays close to the source.
  FrameFile frame;
  readJpeg(path.string(), frame);
  double error = 0;
  // The mean absolute difference per sample must not exceed one level out of 255.
  for (size_t i = 0; i < pixels.size(); ++i) error += std::abs(frame.samples[i] - pixels[i]);
  EXPECT_LE(error / pixels.size(), 1.0);
}

TEST(JpegReader, Failures) {
  test::TempDir dir;
  std::vector<uint8_t> pixels(64 * 64 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  const auto path = dir.path() / "small.jpg";
  writeJpeg(path.string(), 64, 64, pixels.data(), 95, nullptr, nullptr);
  std::vector<uint8_t> bytes = fileBytes(path);

  // Cut inside the entropy-coded data.
  const auto truncated = dir.path() / "truncated.jpg";
  writeFileBytes(truncated, std::vector<uint8_t>(bytes.begin(), bytes.end() - 500));
  FrameFile frame;
  // A preset width shows that a failed read leaves the frame as it was.
  frame.width = 3;
  EXPECT_EQ(errorOf([&] { readJpeg(truncated.string(), frame); }),
            "JPEG decode failed: Premature end of JPEG file");
  EXPECT_EQ(frame.width, 3);

  const auto text = dir.path() / "text.jpg";
  writeFileBytes(text, {'h', 'e', 'l', 'l', 'o'});
  // The message shows the file's first two bytes, 'h' and 'e', in hex.
  EXPECT_EQ(errorOf([&] { readJpeg(text.string(), frame); }),
            "JPEG header failed: Not a JPEG file: starts with 0x68 0x65");

  // A header claiming 4000x4000 in a file of some kilobytes.
  std::vector<uint8_t> patched = bytes;
  // Finds the SOF0 marker. In its segment the height sits at +5 and the width at +7, both
  // big-endian, and both are set to 4000.
  for (size_t i = 2; i + 8 < patched.size(); ++i) {
    if (patched[i] == 0xff && patched[i + 1] == 0xc0) {
      patched[i + 5] = 4000 >> 8;
      patched[i + 6] = 4000 & 0xff;
      patched[i + 7] = 4000 >> 8;
      patched[i + 8] = 4000 & 0xff;
      break;
    }
  }
  const auto huge = dir.path() / "huge.jpg";
  writeFileBytes(huge, patched);
  // The message names the size taken from the patched header.
  EXPECT_EQ(errorOf([&] { readJpeg(huge.string(), frame); }), "JPEG image 4000x4000 is too large");

  const std::string missing = (dir.path() / "missing.jpg").string();
  EXPECT_EQ(errorOf([&] { readJpeg(missing, frame); }), "failed to open '" + missing + "'");
}

TEST(JpegWriter, Failures) {
  const std::vector<uint8_t> pixels(4 * 4 * 3, 1);
  // A zero width and a null pixel pointer give the same message.
  EXPECT_EQ(errorOf([&] { writeJpeg("/tmp/never.jpg", 0, 4, pixels.data(), 95, nullptr, nullptr); }),
            "invalid JPEG image");
  EXPECT_EQ(errorOf([&] { writeJpeg("/tmp/never.jpg", 4, 4, nullptr, 95, nullptr, nullptr); }),
            "invalid JPEG image");
  // /dev/full opens but fails every write with ENOSPC, so this check runs only where the device
  // exists.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(errorOf([&] { writeJpeg("/dev/full", 4, 4, pixels.data(), 95, nullptr, nullptr); }),
              "failed to write '/dev/full': No space left on device");
  }
}

}  // namespace
}  // namespace kelvo

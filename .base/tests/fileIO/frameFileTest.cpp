/*
 * Checks the FrameFile record and its helpers: the default field values, the extension and Bayer
 * tables, frameAlloc resetting everything except the astrometry, and frameTakeSamples checking its
 * arguments in a fixed order. Errors are compared as the message strings returned by errorOf.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errorOf.h"
#include "fileIO/frameFile.h"

namespace kelvo {
namespace {

using test::errorOf;

TEST(FrameFileTest, DefaultRecord) {
  const FrameFile file;
  EXPECT_EQ(file.width, 0);
  EXPECT_EQ(file.channels, 0);
  EXPECT_EQ(file.frames, 1);
  EXPECT_FALSE(file.cfa || file.bottomUp || file.encoded);
  EXPECT_EQ(file.bitDepth, 0);
  EXPECT_TRUE(file.pattern.empty() && file.pixels.empty() && file.samples.empty());
  EXPECT_FALSE(file.astrometry.wcs.ok);
}

TEST(FrameFileTest, ExtensionTable) {
  // There are 35 entries. Matching ignores ASCII case but needs the leading dot and the exact
  // extension, so a trailing space, a prefix such as .fi or a longer name such as .fitsx all fail.
  EXPECT_EQ(kFrameExtensions.size(), 35u);
  for (const char* accepted : {".fit", ".Fit", ".FITS", ".Cr2", ".x3f", ".JPEG", ".ser"}) {
    EXPECT_TRUE(isFrameExtension(accepted)) << accepted;
  }
  // A string with bytes before the dot is refused, even though it ends in ".fit".
  for (const char* refused : {"fit", ".fit ", ".gif", "", ".", ".fi", ".fitsx", "\xC3\x89.fit"}) {
    EXPECT_FALSE(isFrameExtension(refused)) << refused;
  }
  // Only ASCII letters change case; UTF-8 bytes pass through.
  EXPECT_EQ(lowerAscii("AbC\xC3\x89.FIT"), "abc\xC3\x89.fit");
}

TEST(FrameFileTest, BayerTable) {
  const char* names[] = {"rggb", "grbg", "gbrg", "bggr"};
  for (size_t i = 0; i < kBayerPatterns.size(); ++i) {
    const BayerPattern& p = kBayerPatterns[i];
    EXPECT_STREQ(p.name, names[i]);
    // The table order rggb, grbg, gbrg, bggr gives phaseX = i % 2, phaseY = i / 2 and serColorId =
    // 8 + i.
    EXPECT_EQ(p.phaseX, static_cast<int>(i % 2));
    EXPECT_EQ(p.phaseY, static_cast<int>(i / 2));
    EXPECT_EQ(p.serColorId, static_cast<int>(8 + i));
    // The red photosite of the cell sits at (phaseX, phaseY).
    EXPECT_EQ(p.name[p.phaseY * 2 + p.phaseX], 'r');
  }
}

TEST(FrameFileTest, AllocKeepsAstrometryAndResetsTheRest) {
  FrameFile file;
  file.astrometry.exposureSec = 30;
  file.astrometry.hasExposure = true;
  file.cfa = true;
  file.pattern = "rggb";
  file.samples.resize(8);
  file.bitDepth = 16;
  // 3 x 2 pixels at four floats each give 24 floats.
  frameAlloc(file, 3, 2);
  EXPECT_EQ(file.pixels.size(), 24u);
  EXPECT_FALSE(file.cfa);
  EXPECT_TRUE(file.pattern.empty());
  EXPECT_EQ(file.samples.capacity(), 0u);  // freed, not only emptied
  EXPECT_EQ(file.bitDepth, 0);
  EXPECT_TRUE(file.astrometry.hasExposure);
  // framePixel(file, 2, 1) is pixel 1 * 3 + 2 = 5, so its blue value is float 22 and its alpha,
  // float 23, reads 1.0.
  storeRgb(framePixel(file, 2, 1), 0.1f, 0.2f, 0.3f);
  EXPECT_EQ(file.pixels[(1 * 3 + 2) * 4 + 2], 0.3f);
  EXPECT_EQ(file.pixels[23], 1.0f);
  storeGray(framePixel(file, 0, 0), 0.5f);
  // storeGray puts the gray value in the green slot as well.
  EXPECT_EQ(file.pixels[1], 0.5f);

  // Sizes of zero or below are refused, and both dimensions appear in the message.
  EXPECT_EQ(errorOf([&] { frameAlloc(file, 0, 5); }), "invalid image size 0x5");
  EXPECT_EQ(errorOf([&] { frameAlloc(file, 5, -1); }), "invalid image size 5x-1");
}

TEST(FrameFileTest, TakeSamplesChecksInOrder) {
  struct Case {
    int width, height, channels, bitDepth;
    size_t bytes;
    const char* message;
  };
  // The rows show the order of the checks: size, then bit depth, then channel count, then buffer
  // length. The smallest accepted buffer is 2 x 2 pixels x 3 channels x 2 bytes = 24 bytes.
  const Case cases[] = {
      {0, 2, 9, 12, 0, "invalid image size 0x2"},  // size before bit depth
      {2, 2, 9, 12, 100, "unsupported bit depth 12"},
      {2, 2, 5, 16, 100, "unsupported channel count 5"},
      {2, 2, 0, 16, 100, "unsupported channel count 0"},
      {2, 2, 3, 16, 23, "image sample buffer is short"},
      {2, 2, 3, 16, 24, "(no error)"},
      {2, 2, 3, 16, 25, "(no error)"},  // a longer buffer is kept as it is
  };
  for (const Case& c : cases) {
    FrameFile file;
    // Preset pixels let the test see that taking samples frees the float buffer.
    file.pixels.resize(4);
    const std::string message = errorOf([&] {
      frameTakeSamples(file, std::vector<uint8_t>(c.bytes, 7), c.width, c.height, c.channels,
                       c.bitDepth, true);
    });
    EXPECT_EQ(message, c.message) << c.width << " " << c.bitDepth << " " << c.bytes;
    if (message == "(no error)") {
      EXPECT_EQ(file.samples.size(), c.bytes);
      EXPECT_EQ(file.pixels.capacity(), 0u);
      EXPECT_EQ(file.bitDepth, 16);
      EXPECT_EQ(file.channels, 3);
      EXPECT_TRUE(file.encoded);
    }
  }
  // 32-bit byte count of a huge frame does not wrap around.
  FrameFile file;
  // 65536 x 65536 x 4 channels x 4 bytes is 2^36, which would wrap to 0 in 32 bits and pass
  // against the 16 bytes given.
  EXPECT_EQ(errorOf([&] { frameTakeSamples(file, std::vector<uint8_t>(16), 65536, 65536, 4, 32, false); }),
            "image sample buffer is short");
}

}  // namespace
}  // namespace kelvo

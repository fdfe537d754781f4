/*
 * Writes GPU images to FITS with writeFits and reads them back with readFits. An RGBA float image
 * keeps its width, height, three colour channels, colour pixels and exposure time. A one-channel
 * image is refused with an error, and no file is left behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "fileIO/fitsReader.h"
#include "fileIO/fitsWriter.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "testData.h"

namespace kelvo {
namespace {

TEST(FitsWriteImageTest, GpuImageRoundTrip) {
  constexpr int w = 5, h = 3;
  std::vector<float> pixels(w * h * 4);
  // Alpha is 0.25 rather than 1, so a read-back alpha of 1.0 shows the stored alpha was dropped
  // and not copied.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 4 == 3 ? 0.25f : i * 0.5f - 3.0f;
  ImageRef image = test::gpu().images().acquireRef("test.image", w, h, VK_FORMAT_R32G32B32A32_SFLOAT);
  image->upload(pixels.data());
  FrameAstrometry astrometry;
  astrometry.hasExposure = true;
  astrometry.exposureSec = 120;

  test::TempDir dir;
  // The sub directory is not created by the test; writeFits is expected to write the file there
  // anyway.
  const std::string path = (dir.path() / "sub" / "out.fits").string();
  writeFits(path, *image, astrometry);
  FrameFile file;
  readFits(path, file);
  ASSERT_EQ(file.width, w);
  ASSERT_EQ(file.height, h);
  EXPECT_EQ(file.channels, 3);
  EXPECT_EQ(file.astrometry.exposureSec, 120);
  for (size_t i = 0; i < pixels.size(); ++i) {
    EXPECT_EQ(file.pixels[i], i % 4 == 3 ? 1.0f : pixels[i]) << i;  // alpha is not stored
  }
}

TEST(FitsWriteImageTest, OneChannelImageIsRefused) {
  Image image(test::gpu(), 4, 4, VK_FORMAT_R32_SFLOAT);
  test::TempDir dir;
  const std::string path = (dir.path() / "out.fits").string();
  try {
    writeFits(path, image, FrameAstrometry{});
    FAIL() << "no error";
  } catch (const error_t& e) {
    EXPECT_STREQ(e.what(), "invalid FITS pixels");
  }
  // The refusal must come before any file is created at the path.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace kelvo

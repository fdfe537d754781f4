/*
 * Tests FrameLoader, which brings FITS, PNG, TIFF and SER frames into GPU images through the
 * shared test GPU context. FITS results are checked against the host decode from readFits: Bayer
 * phase and WCS after the row flip, labels for raw and demosaiced loads, decoding in windows of
 * rows, staging slots, growth of the slot buffers, dark calibration and recording into a caller's
 * batch. writeMosaic writes unsigned 16-bit RGGB mosaics that every FITS case shares.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fileIO/fitsReader.h"
#include "fileIO/frameLoader.h"
#include "fileIO/pngFile.h"
#include "fileIO/serFile.h"
#include "fileIO/tiffFile.h"
#include "fitsFile.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "imageTestSupport.h"
#include "stacking/frameCalibration.h"
#include "testData.h"

namespace kelvo {
namespace {

using test::bigEndian;
using test::errorOf;
using test::fitsCard;
using test::imageCards;
using test::readBack;

// Unsigned 16-bit samples 1000 + 37 i, stored as FITS writes them.
std::string mosaicData(int w, int h) {
  std::vector<int16_t> samples(static_cast<size_t>(w) * h);
  // Subtracting 32768 stores the values so that, with the BZERO 32768 card writeMosaic adds, they
  // read back as 1000 + 37i in 16-bit arithmetic.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(1000 + 37 * i - 32768);
  return bigEndian(samples);
}

class FrameLoaderTest : public ::testing::Test {
protected:
  std::string writeMosaic(const std::string& name, int w, int h,
                          const std::vector<std::string>& extra = {}) {
    // BZERO 32768 marks the samples as unsigned 16-bit, and BAYERPAT marks the frame as an RGGB
    // mosaic.
    std::vector<std::string> cards = {fitsCard("BZERO", "32768"), fitsCard("BAYERPAT", "'RGGB'")};
    cards.insert(cards.end(), extra.begin(), extra.end());
    const std::string path = (dir_.path() / name).string();
    test::writeFitsFile(path, imageCards(16, w, h, 0, cards), mosaicData(w, h));
    return path;
  }

  test::TempDir dir_;
  // One loader per test, bound to the shared GPU context. Its staging slots and window limit
  // persist across the loads within a test.
  FrameLoader loader_{test::gpu()};
};

TEST_F(FrameLoaderTest, FitsMosaicPhaseLabelAndWcs) {
  const std::vector<std::string> wcs = {
      fitsCard("CTYPE1", "'RA---TAN'"), fitsCard("CTYPE2", "'DEC--TAN'"), fitsCard("CRVAL1", "10"),
      fitsCard("CRVAL2", "41"),         fitsCard("CRPIX1", "4"),          fitsCard("CRPIX2", "2"),
      fitsCard("CD1_1", "-0.001"),      fitsCard("CD1_2", "0"),           fitsCard("CD2_1", "0"),
      fitsCard("CD2_2", "0.001")};
  const std::string even = writeMosaic("m.fit", 8, 6, wcs);
  // A demosaiced load names the method and pattern in its label and is no longer CFA.
  LoadedFrame frame = loader_.loadPath(even, FrameLoad::Demosaic, nullptr, nullptr);
  EXPECT_EQ(frame.label, "m.fit  8x6  rcd rggb");
  EXPECT_FALSE(frame.cfa);
  EXPECT_EQ(frame.phaseX, 0);
  EXPECT_EQ(frame.phaseY, 1);  // the reversed rows of an even height
  ASSERT_TRUE(frame.astrometry.wcs.ok);
  // The WCS is flipped along with the rows, so CD2_2 changes sign from 0.001 to −0.001.
  EXPECT_EQ(frame.astrometry.wcs.crpix2, 5.0);  // 6 + 1 - 2
  EXPECT_EQ(frame.astrometry.wcs.cd22, -0.001);

  // A raw load keeps the mosaic. Its pixels must equal the host decode exactly.
  frame = loader_.loadPath(even, FrameLoad::Raw, nullptr, nullptr);
  EXPECT_EQ(frame.label, "m.fit  8x6  cfa rggb");
  EXPECT_TRUE(frame.cfa);
  EXPECT_EQ(frame.phaseY, 1);
  FrameFile host;
  readFits(even, host);
  EXPECT_EQ(readBack(*frame.image), host.pixels);

  // The uppercase extension is accepted. With 5 rows, the flip leaves phaseY at 0.
  frame = loader_.loadPath(writeMosaic("odd.FITS", 8, 5), FrameLoad::Raw, nullptr, nullptr);
  EXPECT_EQ(frame.phaseX, 0);
  EXPECT_EQ(frame.phaseY, 0);
  EXPECT_EQ(frame.height, 5);
}

TEST_F(FrameLoaderTest, HostDecodedFiles) {
  // An 8-bit RGB PNG: display values over 255, no mosaic, no astrometry.
  const std::vector<uint8_t> rgb = {0, 51, 255, 17, 34, 68, 200, 100, 1, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  const std::string png = (dir_.path() / "c.png").string();
  writePNG(png, 3, 2, 3, 8, rgb.data(), nullptr, 0, nullptr, nullptr);
  LoadedFrame frame = loader_.loadPath(png, FrameLoad::Demosaic, nullptr, nullptr);
  EXPECT_EQ(frame.label, "c.png  3x2");
  EXPECT_FALSE(frame.cfa);
  EXPECT_FALSE(frame.astrometry.wcs.ok);
  EXPECT_FALSE(frame.astrometry.hint.hasRaDec);
  std::vector<float> pixels = readBack(*frame.image);
  for (size_t i = 0; i < 6; ++i) {
    // 8-bit values are read over 255, and alpha is 1.
    for (size_t c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(pixels[i * 4 + c], rgb[i * 3 + c] / 255.0f);
    EXPECT_EQ(pixels[i * 4 + 3], 1.0f);
  }

  // A 16-bit grey TIFF travels as 16-bit samples; grey and alpha keep the alpha.
  const std::vector<uint16_t> grey = {0, 1, 65535, 32768, 4000, 123};
  const std::string tiff = (dir_.path() / "g.tiff").string();
  writeTiff(tiff, 3, 2, 1, 16, grey.data(), nullptr, nullptr);
  pixels = readBack(*loader_.loadPath(tiff, FrameLoad::Raw, nullptr, nullptr).image);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(pixels[i * 4], grey[i] / 65535.0f) << i;
    // Grey is copied into the blue channel as well as red.
    EXPECT_EQ(pixels[i * 4 + 2], pixels[i * 4]);
  }
  const std::vector<uint8_t> greyAlpha = {10, 255, 20, 128, 30, 0};
  const std::string alpha = (dir_.path() / "a.png").string();
  writePNG(alpha, 3, 1, 2, 8, greyAlpha.data(), nullptr, 0, nullptr, nullptr);
  pixels = readBack(*loader_.loadPath(alpha, FrameLoad::Demosaic, nullptr, nullptr).image);
  // Pixel 1's red value is 20 / 255, and its alpha, at index 7, is 128 / 255, taken from the file.
  EXPECT_FLOAT_EQ(pixels[4], 20 / 255.0f);
  EXPECT_FLOAT_EQ(pixels[7], 128 / 255.0f);

  // Files are refused by extension, before any read, with the extension named in the message.
  EXPECT_EQ(errorOf([&] { loader_.loadPath((dir_.path() / "n.txt").string(), FrameLoad::Raw, nullptr, nullptr); }),
            "unsupported extension '.txt'");
}

// Data longer than one storage-buffer range is decoded in windows of rows.
TEST_F(FrameLoaderTest, WindowsOfRows) {
  // 300 × 200 × 3 × 2 bytes = 360,000 bytes, more than five 64 KiB windows.
  loader_.setWindowLimit(64 * 1024);
  std::vector<uint16_t> rgb(300 * 200 * 3);
  // Multiplying by 7919 in 16 bits spreads the values, so a misplaced row shows up as a mismatch.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint16_t>(i * 7919);
  const std::string tiff = (dir_.path() / "rgb.tif").string();
  writeTiff(tiff, 300, 200, 3, 16, rgb.data(), nullptr, nullptr);
  std::vector<float> pixels = readBack(*loader_.loadPath(tiff, FrameLoad::Raw, nullptr, nullptr).image);
  size_t mismatches = 0;
  for (size_t i = 0; i < 300 * 200; ++i) {
    for (size_t c = 0; c < 3; ++c) mismatches += pixels[i * 4 + c] != rgb[i * 3 + c] / 65535.0f;
  }
  EXPECT_EQ(mismatches, 0u);

  // 640 × 300 × 2 = 384,000 bytes, so the FITS decode is split into windows as well.
  const std::string fits = writeMosaic("big.fit", 640, 300);
  FrameFile host;
  readFits(fits, host);
  EXPECT_EQ(readBack(*loader_.loadPath(fits, FrameLoad::Raw, nullptr, nullptr).image), host.pixels);
}

TEST_F(FrameLoaderTest, StagedFiles) {
  const std::string a = writeMosaic("a.fit", 4, 4);
  const std::string b = writeMosaic("b.fit", 4, 2);
  // Only FITS paths are staged. Any other file leaves the slot empty.
  loader_.stage((dir_.path() / "notes.png").string());  // not FITS: nothing
  EXPECT_FALSE(loader_.fitsSlotReady(0));

  // A staged file is loaded from the slot: the file is not opened again.
  loader_.stage(a);
  EXPECT_TRUE(loader_.fitsSlotReady(0));
  // With the file deleted, a successful load proves the data came from the slot.
  std::filesystem::remove(a);
  LoadedFrame frame = loader_.loadFitsGpu(a, FrameLoad::Raw, nullptr, nullptr);
  EXPECT_EQ(frame.height, 4);
  // Loading uses up the slot and moves staging on to slot 1.
  EXPECT_FALSE(loader_.fitsSlotReady(0));
  EXPECT_EQ(loader_.stageSlot(), 1);

  // Staging b before loading a: the load finds b in its slot and reads a over it, so
  // b's staged copy is lost and its next load goes to the disk.
  writeMosaic("a.fit", 4, 4);
  loader_.stage(b);
  std::filesystem::remove(b);
  EXPECT_EQ(loader_.loadFitsGpu(a, FrameLoad::Raw, nullptr, nullptr).height, 4);
  // b's staged data was overwritten by a, so its load goes to the disk and finds the file missing.
  EXPECT_EQ(errorOf([&] { loader_.loadFitsGpu(b, FrameLoad::Raw, nullptr, nullptr); }),
            "failed to open '" + b + "'");
  // A failed load leaves the loader usable.
  EXPECT_EQ(loader_.loadPath(a, FrameLoad::Raw, nullptr, nullptr).width, 4);
}

TEST_F(FrameLoaderTest, StagingBuffersGrowToTheLargestFile) {
  const std::string tiny = (dir_.path() / "t.fit").string();
  // One data byte for the 1 × 1 8-bit frame.
  test::writeFitsFile(tiny, imageCards(8, 1, 1), "x");
  const std::string large = (dir_.path() / "l.fit").string();
  // 1024 × 768 floats = 3,145,728 bytes = 3 << 20.
  test::writeFitsFile(large, imageCards(-32, 1024, 768), std::string(3u << 20, '\0'));
  // Loads alternate between the two slots: 0, 1, then 0 again.
  loader_.loadPath(tiny, FrameLoad::Raw, nullptr, nullptr);  // slot 0
  loader_.loadPath(tiny, FrameLoad::Raw, nullptr, nullptr);  // slot 1
  // A tiny file still gets a 1 MiB slot.
  EXPECT_EQ(loader_.fitsSlotCapacity(0), 1u << 20);
  EXPECT_EQ(loader_.fitsSlotCapacity(1), 1u << 20);
  loader_.loadPath(large, FrameLoad::Raw, nullptr, nullptr);  // slot 0
  // Only the slot that held the large file grows. Slot 1 keeps its 1 MiB.
  EXPECT_EQ(loader_.fitsSlotCapacity(0), 3u << 20);
  EXPECT_EQ(loader_.fitsSlotCapacity(1), 1u << 20);
}

TEST_F(FrameLoaderTest, SerFrameLabelNamesTheFile) {
  test::SerHeader header;
  // Two frames of 2 × 2 8-bit samples, 4 samples each.
  header.frames = 2;
  std::vector<uint8_t> samples;
  for (int i = 0; i < 8; ++i) samples.push_back(static_cast<uint8_t>(10 * i));
  const std::string path = (dir_.path() / "movie.ser").string();
  test::writeFileBytes(path, test::serFileBytes(header, samples));
  const SerFile ser(path);
  const LoadedFrame frame = loader_.loadSer(ser, 1, path, FrameLoad::Demosaic, nullptr);
  EXPECT_EQ(frame.label, "movie.ser  2x2");
  // Frame 1 holds samples 40-70. Index 12 is the red value of its fourth pixel, 70.
  EXPECT_FLOAT_EQ(readBack(*frame.image)[12], 70 / 255.0f);
  // Frame indices start at 0, so index 2 is past the last of two frames.
  EXPECT_EQ(errorOf([&] { loader_.loadSer(ser, 2, path, FrameLoad::Demosaic, nullptr); }),
            "SER frame 2 is out of range");
}

TEST_F(FrameLoaderTest, CalibrationSeesTheFlippedPhase) {
  const std::string path = writeMosaic("light.fit", 6, 4);
  FrameFile host;
  readFits(path, host);
  // A constant dark of the same 6 × 4 RGBA size as the light frame.
  std::vector<float> dark(6 * 4 * 4, 0.001f);
  FrameCalibration::Cache cache;
  // phaseY 1 matches the light frame's phase after flipping its 4 rows.
  cache.layout = {6, 4, true, 0, 1};
  cache.hasDark = true;
  FrameCalibration calibration(test::gpu());
  ASSERT_TRUE(calibration.restore(dark, {}, cache));
  const std::vector<float> pixels =
      readBack(*loader_.loadPath(path, FrameLoad::Raw, nullptr, &calibration).image);
  // Every red value is the host decode minus the 0.001 dark.
  for (size_t i = 0; i < pixels.size(); i += 4) EXPECT_NEAR(pixels[i], host.pixels[i] - 0.001f, 1e-7f);

  // A dark with phaseY 0 no longer matches the flipped light frame, and the load is refused.
  cache.layout.phaseY = 0;
  ASSERT_TRUE(calibration.restore(dark, {}, cache));
  EXPECT_EQ(errorOf([&] { loader_.loadPath(path, FrameLoad::Raw, nullptr, &calibration); }),
            "light frame 1 has incompatible CFA phase");
  // The refusal leaves the loader usable: the same file still loads without calibration.
  EXPECT_TRUE(loader_.loadPath(path, FrameLoad::Raw, nullptr, nullptr).image);
}

// With a caller's batch, the decode (and, once the demosaicer's result fits, the
// demosaic) waits in the batch for the caller's submission.
TEST_F(FrameLoaderTest, LoadsIntoTheCallersBatch) {
  const std::string path = writeMosaic("b.fit", 64, 48);
  GpuContext& gpu = test::gpu();
  GpuBatch batch = gpu.beginBatch();
  // A raw load records its decode into the batch rather than submitting it.
  LoadedFrame raw = loader_.loadPath(path, FrameLoad::Raw, &batch, nullptr);
  ASSERT_TRUE(batch.commandBuffer());
  gpu.submit(batch);
  FrameFile host;
  readFits(path, host);
  EXPECT_EQ(readBack(*raw.image), host.pixels);

  // The first demosaic of this size runs on its own, after the batch was submitted.
  batch = gpu.beginBatch();
  const std::vector<float> first =
      readBack(*loader_.loadPath(path, FrameLoad::Demosaic, &batch, nullptr).image);
  // Nothing was recorded: the first demosaic at this size ran on its own.
  EXPECT_TRUE(batch.empty());
  // Now the result image fits and one chunk covers the height: all of it is recorded.
  batch = gpu.beginBatch();
  // This time the result image of that size fits and one chunk covers the height, so the whole
  // demosaic is recorded into the batch.
  LoadedFrame color = loader_.loadPath(path, FrameLoad::Demosaic, &batch, nullptr);
  ASSERT_TRUE(batch.commandBuffer());
  gpu.submit(batch);
  EXPECT_EQ(readBack(*color.image), first);

  // A submitted batch, and one emptied after its wait, may not be recorded into.
  batch = gpu.beginBatch();
  // Once submitted, the batch refuses further recording. After the wait it is refused as invalid.
  gpu.submitAsync(batch);
  EXPECT_EQ(errorOf([&] { loader_.loadPath(path, FrameLoad::Raw, &batch, nullptr); }),
            "gpu batch is already submitted");
  gpu.wait(batch);
  EXPECT_EQ(errorOf([&] { loader_.loadPath(path, FrameLoad::Raw, &batch, nullptr); }),
            "invalid gpu batch");
}

}  // namespace
}  // namespace kelvo

/*
 * Checks the GPU FITS decoder against the host readFits. Both are read back as four floats per
 * pixel and compared with an optional ulp tolerance. Synthetic files cover each sample type,
 * BZERO/BSCALE, cubes, Bayer mosaics and row order, and real files follow. Other tests check the
 * expected-size guard, which leaves the image pool untouched on rejection. They also cover the
 * parameter block given to the shader, the raw buffer that only grows, the staging read against
 * copyFitsData, and data bound in windows of rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/error.h"
#include "fileIO/fitsFile.h"
#include "gpu/fitsDecode.h"
#include "fileIO/fitsReader.h"
#include "fitsFile.h"
#include "fileIO/fitsImageDecode.h"
#include "fileIO/fitsStaging.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

using test::bigEndian;
using test::fitsCard;
using test::imageCards;
using test::readBack;

// NaN matches only NaN. Otherwise got must equal want, or lie within ulps nextafter steps of it
// moving toward got. With ulps 0 only equality passes.
bool sameFloat(float want, float got, int ulps) {
  if (std::isnan(want) || std::isnan(got)) return std::isnan(want) && std::isnan(got);
  if (want == got) return true;
  float step = want;
  for (int i = 0; i < ulps; ++i) {
    step = std::nextafter(step, got);
    if (step == got) return true;
  }
  return false;
}

// The GPU image equals readFits' pixels: bit for bit, or within `ulps` where BSCALE and
// BZERO meet wide data (the host rounds the multiply-add through double).
void expectSameAsHost(const std::string& path, Image& image, int ulps = 0) {
  FrameFile file;
  // readFits gives the reference. Its pixels use the same four-float layout as the read-back,
  // hence pixel i / 4 and channel i % 4.
  readFits(path, file);
  ASSERT_EQ(image.width(), file.width) << path;
  ASSERT_EQ(image.height(), file.height) << path;
  const std::vector<float> gpu = readBack(image);
  size_t mismatches = 0;
  for (size_t i = 0; i < gpu.size(); ++i) {
    // Every mismatch is counted, but only the first three are reported.
    if (!sameFloat(file.pixels[i], gpu[i], ulps) && mismatches++ < 3) {
      ADD_FAILURE() << path << " pixel " << i / 4 << " channel " << i % 4 << ": " << gpu[i]
                    << " vs host " << file.pixels[i];
    }
  }
  EXPECT_EQ(mismatches, 0u) << path;
}

// A file for each way the shader reads samples, with the host reader's rules.
struct Fixture {
  std::string name;
  std::vector<std::string> cards;
  std::string data;
  // The number of ulps allowed for this fixture, used where scaling meets wide samples.
  int ulps = 0;
};

std::vector<Fixture> syntheticFixtures() {
  std::vector<Fixture> fixtures;
  std::vector<uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  const std::string all8(bytes.begin(), bytes.end());
  std::vector<int16_t> shorts(65536);
  for (int i = 0; i < 65536; ++i) shorts[i] = static_cast<int16_t>(i - 32768);
  const std::string all16 = bigEndian(shorts);
  // A fixed seed keeps the random samples the same on every run.
  std::mt19937 random(7);
  std::vector<int32_t> ints(35);
  for (int32_t& v : ints) v = static_cast<int32_t>(random());
  // The extremes of int32 sit at fixed places in the random list.
  ints[0] = std::numeric_limits<int32_t>::min();
  ints[1] = std::numeric_limits<int32_t>::max();
  std::vector<float> floats(35);
  for (float& v : floats) v = std::uniform_real_distribution<float>(-1e4f, 1e4f)(random);
  floats[0] = std::numeric_limits<float>::quiet_NaN();
  floats[1] = std::numeric_limits<float>::infinity();
  floats[2] = -0.0f;
  floats[3] = 1e-40f;  // denormal
  std::vector<float> cube(7 * 5 * 3);
  for (float& v : cube) v = std::uniform_real_distribution<float>(-2, 2)(random);

  // 16 × 16 = 256 samples, so all8 is used in full. The fixtures below size their data the same
  // way: 7 × 3 = 21 bytes, 256 × 256 = 65536 shorts, 7 × 5 = 35 ints and floats, and 9 × 3 × 3 =
  // 81 bytes.
  fixtures.push_back({"all 8-bit values", imageCards(8, 16, 16), all8});
  fixtures.push_back({"signed bytes", imageCards(8, 32, 8, 0, {fitsCard("BZERO", "-128")}), all8});
  fixtures.push_back({"odd 8-bit rows", imageCards(8, 7, 3), all8.substr(0, 21)});
  fixtures.push_back({"unsigned 16-bit",
                      imageCards(16, 256, 256, 0, {fitsCard("BZERO", "32768"), fitsCard("BSCALE", "1")}),
                      all16});
  fixtures.push_back({"signed 16-bit", imageCards(16, 256, 256), all16});
  fixtures.push_back({"scaled 16-bit",
                      imageCards(16, 512, 128, 0, {fitsCard("BZERO", "100.25"), fitsCard("BSCALE", "2.0")}),
                      all16});
  // BZERO 2³¹ shifts the full int32 range, so one ulp of rounding is allowed against the host's
  // double arithmetic.
  fixtures.push_back({"32-bit", imageCards(32, 7, 5, 0, {fitsCard("BZERO", "2147483648")}),
                      bigEndian(ints), 1});
  fixtures.push_back({"float", imageCards(-32, 5, 7), bigEndian(floats)});
  fixtures.push_back({"scaled float",
                      imageCards(-32, 5, 7, 0, {fitsCard("BSCALE", "0.3"), fitsCard("BZERO", "1.7")}),
                      bigEndian(floats), 1});
  fixtures.push_back({"float cube", imageCards(-32, 7, 5, 3), bigEndian(cube)});
  fixtures.push_back({"8-bit cube", imageCards(8, 9, 3, 3), all8.substr(0, 81)});
  // 6 × 4 samples = 48 bytes. The even offset 70000 keeps each 16-bit sample aligned.
  fixtures.push_back({"bayer mosaic", imageCards(16, 6, 4, 0, {fitsCard("BAYERPAT", "'RGGB'")}),
                      all16.substr(70000, 48)});
  fixtures.push_back({"top-down rows", imageCards(16, 5, 3, 0, {fitsCard("ROWORDER", "'TOP-DOWN'")}),
                      all16.substr(30000, 30)});
  return fixtures;
}

TEST(FitsImageDecodeTest, MatchesTheHostReader) {
  test::TempDir dir;
  for (const Fixture& f : syntheticFixtures()) {
    const std::string path = (dir.path() / "f.fits").string();
    test::writeFitsFile(path, f.cards, f.data);
    // Every fixture reuses one path, so each file overwrites the one before it.
    ImageRef image = decodeFitsImage(test::gpu(), path, 0, 0, 1.0f);
    ASSERT_TRUE(image) << f.name;
    SCOPED_TRACE(f.name);
    expectSameAsHost(path, *image, f.ulps);
  }
}

TEST(FitsImageDecodeTest, RealFilesMatchTheHostReader) {
  const std::vector<std::string> files = test::realFitsFiles();
  for (const std::string& path : files) {
    REQUIRE_INPUT(std::filesystem::exists(path), path << " missing");
  }
  for (const std::string& path : files) {
    ImageRef image = decodeFitsImage(test::gpu(), path, 0, 0, 0.0f);
    ASSERT_TRUE(image) << path;
    expectSameAsHost(path, *image, 1);
  }
}

TEST(FitsImageDecodeTest, ExpectedSize) {
  test::TempDir dir;
  const std::string path = (dir.path() / "f.fits").string();
  test::writeFitsFile(path, imageCards(8, 37, 23), std::string(37 * 23, '\x40'));
  ImagePool& pool = test::gpu().images();
  // An expected size of 0 skips the check for that axis.
  EXPECT_TRUE(decodeFitsImage(test::gpu(), path, 0, 0, 1));
  EXPECT_TRUE(decodeFitsImage(test::gpu(), path, 37, 23, 1));
  EXPECT_TRUE(decodeFitsImage(test::gpu(), path, 37, 0, 1));
  // Pool usage is recorded after the successful decodes, so the rejected ones must leave it
  // unchanged.
  const size_t slots = pool.slots().size();
  const uint64_t bytes = pool.bytes();
  EXPECT_FALSE(decodeFitsImage(test::gpu(), path, 36, 23, 1));
  EXPECT_FALSE(decodeFitsImage(test::gpu(), path, 0, 24, 1));
  EXPECT_EQ(pool.slots().size(), slots);
  EXPECT_EQ(pool.bytes(), bytes);
}

TEST(FitsImageDecodeTest, ParameterBlock) {
  test::TempDir dir;
  struct Case {
    std::vector<std::string> cards;
    int kind;
    bool unsigned16;
  };
  const std::vector<Case> cases = {
      {imageCards(-32, 4, 4, 3), 0, false},
      {imageCards(-32, 4, 4), 1, false},
      {imageCards(32, 4, 4), 1, false},
      {imageCards(8, 4, 4), 2, false},
      {imageCards(16, 4, 4), 3, false},
      {imageCards(16, 4, 4, 0, {fitsCard("BZERO", "32768"), fitsCard("BSCALE", "1")}), 3, true},
      {imageCards(8, 4, 4, 0, {fitsCard("BAYERPAT", "'GBRG'")}), 2, false},
  };
  for (const Case& c : cases) {
    const std::string path = (dir.path() / "f.fits").string();
    // 192 bytes covers the largest case: three planes of 4 × 4 four-byte samples.
    test::writeFitsFile(path, c.cards, std::string(4 * 4 * 3 * 4, '\0'));
    const FitsInfo info = openFits(path).info;
    const FitsDecodeParams p = fitsDecodeParams(fitsSampleLayout(info), -3);
    // Worked mapping: a float cube gives kind 0, 2-D float or 32-bit integer gives 1, 8-bit gives
    // 2 and 16-bit gives 3. A Bayer card does not change the kind, and unsigned16 is set only for
    // BZERO 32768 with BSCALE 1.
    EXPECT_EQ(p.kind, c.kind) << c.cards[1];
    EXPECT_EQ(p.unsigned16, c.unsigned16 ? 1 : 0) << c.cards[1];
    EXPECT_EQ(p.bottomUp, 1);
    EXPECT_EQ(p.windowWord, 0u);
    EXPECT_EQ(p.scale, static_cast<float>(info.bscale));
  }

  // A value scale of 2 doubles BSCALE and BZERO, and the decoded values.
  const std::string path = (dir.path() / "scaled.fits").string();
  const std::vector<float> values = {0.5f, -1.25f, 3, 100};
  test::writeFitsFile(path, imageCards(-32, 2, 2, 0, {fitsCard("BSCALE", "3"), fitsCard("BZERO", "0.5")}),
                      bigEndian(values));
  // The value scale 2 gives scale 3·2 = 6 and zero 0.5·2 = 1.
  const FitsDecodeParams p = fitsDecodeParams(fitsSampleLayout(openFits(path).info), 2);
  EXPECT_EQ(p.scale, 6.0f);
  EXPECT_EQ(p.zero, 1.0f);
  FrameFile host;
  readFits(path, host);
  ImageRef image = decodeFitsImage(test::gpu(), path, 0, 0, 2);
  const std::vector<float> gpu = readBack(*image);
  // The GPU values must be exactly twice the host values, checked on the first channel of each
  // pixel.
  for (size_t i = 0; i < gpu.size(); i += 4) EXPECT_EQ(gpu[i], 2 * host.pixels[i]) << i;
}

TEST(FitsImageDecodeTest, RawBufferGrowsOnly) {
  test::TempDir dir;
  const std::string tiny = (dir.path() / "tiny.fits").string();
  const std::string large = (dir.path() / "large.fits").string();
  test::writeFitsFile(tiny, imageCards(8, 1, 1), "x");
  test::writeFitsFile(large, imageCards(-32, 1024, 768), std::string(3u << 20, '\0'));
  FitsImageDecode decoder(test::gpu());
  // The raw buffer is not allocated before the first decode.
  EXPECT_EQ(decoder.rawCapacity(), 0u);
  EXPECT_TRUE(decoder.decode(tiny, 0, 0, 1));
  // A one-byte file still reserves 1 MiB.
  EXPECT_EQ(decoder.rawCapacity(), 1u << 20);
  EXPECT_TRUE(decoder.decode(large, 0, 0, 1));
  // 1024 × 768 four-byte floats is exactly 3 MiB, and the buffer grows to that size.
  EXPECT_EQ(decoder.rawCapacity(), 3u << 20);
  EXPECT_TRUE(decoder.decode(tiny, 0, 0, 1));
  // A smaller file after a larger one leaves the capacity as it is.
  EXPECT_EQ(decoder.rawCapacity(), 3u << 20);
}

// The staging read lays the data out as copyFitsData does (planes interleaved row by
// row), and a file that shrank after it was opened is refused instead of faulting on
// its mapping's missing pages.
TEST(FitsImageDecodeTest, StagingReadsTheFileLikeTheMappingCopy) {
  test::TempDir dir;
  const std::string path = (dir.path() / "cube.fits").string();
  std::vector<int16_t> cube(9 * 4 * 3);
  // i · 977 wraps through int16, which gives varied signed values across the 9 × 4 × 3 cube.
  for (size_t i = 0; i < cube.size(); ++i) cube[i] = static_cast<int16_t>(i * 977);
  test::writeFitsFile(path, imageCards(16, 9, 4, 3), bigEndian(cube));
  {
    const FitsMappedFile fits = openFits(path);
    const FitsSampleLayout layout = fitsSampleLayout(fits.info);
    std::vector<uint8_t> copied(fitsStagingBytes(layout)), read(copied.size());
    copyFitsData(layout, fits.pixelData(), copied.data());
    stageFitsData(fits, path, read.data());
    EXPECT_EQ(read, copied);
  }
  const FitsMappedFile fits = openFits(path);
  // The file is cut to 10 data bytes while fits still maps it.
  std::filesystem::resize_file(path, fits.info.dataOffset + 10);
  // The buffer is sized for the full data, so only the shrunk file can make the read fail.
  std::vector<uint8_t> staging(fits.info.dataBytes);
  try {
    stageFitsData(fits, path, staging.data());
    ADD_FAILURE() << "a shrunk file was read";
  } catch (const error_t& e) {
    EXPECT_EQ(std::string(e.what()), "failed to read '" + path + "'");
  }
}

// Data longer than one storage-buffer range is bound in windows of rows.
TEST(FitsImageDecodeTest, WindowsOfRows) {
  test::TempDir dir;
  std::mt19937 random(3);
  std::vector<float> cube(200 * 100 * 3);
  for (float& v : cube) v = std::uniform_real_distribution<float>(-5, 5)(random);
  std::vector<int16_t> shorts(301 * 77);
  for (int16_t& v : shorts) v = static_cast<int16_t>(random());
  std::string bytes(333 * 50, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  const std::vector<Fixture> fixtures = {
      {"float cube", imageCards(-32, 200, 100, 3), bigEndian(cube)},
      {"16-bit", imageCards(16, 301, 77, 0, {fitsCard("BZERO", "32768")}), bigEndian(shorts)},
      {"top-down bytes", imageCards(8, 333, 50, 0, {fitsCard("ROWORDER", "'TOP-DOWN'")}), bytes},
  };
  FitsImageDecode decoder(test::gpu());
  // 64 KiB windows split the 200 × 100 × 3 float cube (240000 bytes) into several windows. The odd
  // widths 301 and 333 test row lengths that do not divide the window.
  decoder.setWindowLimit(64 * 1024);
  for (const Fixture& f : fixtures) {
    const std::string path = (dir.path() / "w.fits").string();
    test::writeFitsFile(path, f.cards, f.data);
    ImageRef image = decoder.decode(path, 0, 0, 1);
    ASSERT_TRUE(image) << f.name;
    SCOPED_TRACE(f.name);
    expectSameAsHost(path, *image);
  }
}

}  // namespace
}  // namespace kelvo

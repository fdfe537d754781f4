/*
 * Checks the GPU FITS decoder against the host reader readFits, bit for bit through
 * expectSameAsHost. Synthetic files cover each sample type, BSCALE and BZERO form, cubes, a Bayer
 * mosaic and top-down rows, and each one's build choice through fitsDecodeNeedsPairs;
 * astropy-written files are checked against values the writer script computes, through the host
 * reader, the decoder and the frame loader. Other tests cover real files, refusal of an unexpected
 * size without keeping pool memory, the parameter block's fields and value scale, a raw buffer
 * that only grows, the staging read, and decoding in windows of rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "fileIO/fitsFile.h"
#include "gpu/fitsDecode.h"
#include "fileIO/fitsReader.h"
#include "fitsFile.h"
#include "fileIO/fitsImageDecode.h"
#include "fileIO/fitsStaging.h"
#include "fileIO/frameLoader.h"
#include "fileIO/valueScale.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "gpuTestHelpers.h"
#include "python.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

using test::bigEndian;
using test::fitsCard;
using test::imageCards;
using test::readBack;

// The GPU image equals readFits' pixels bit for bit (NaN for NaN).
void expectSameAsHost(const std::string& path, Image& image) {
  // readBack gives four floats per pixel, so index i is pixel i / 4, channel i % 4, laid out as
  // readFits fills file.pixels.
  FrameFile file;
  readFits(path, file);
  ASSERT_EQ(image.width(), file.width) << path;
  ASSERT_EQ(image.height(), file.height) << path;
  const std::vector<float> gpu = readBack(image);
  size_t mismatches = 0;
  for (size_t i = 0; i < gpu.size(); ++i) {
    const float want = file.pixels[i];
    // memcmp compares bit patterns, so -0.0 against 0.0 or a differently rounded denormal counts
    // as a mismatch; any NaN matches any NaN.
    const bool same = std::isnan(want) ? std::isnan(gpu[i]) : std::memcmp(&want, &gpu[i], sizeof want) == 0;
    // Every mismatch is counted, but only the first three are reported, which keeps a wholly wrong
    // image from flooding the log.
    if (!same && mismatches++ < 3) {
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
  // The expected result of fitsDecodeNeedsPairs for this file's parameters.
  bool pairs = false;  // decoded by the pair build
};

std::vector<Fixture> syntheticFixtures() {
  std::vector<Fixture> fixtures;
  // all8 holds every byte value 0 to 255 once, and all16 every int16 value once, big-endian,
  // 131072 bytes.
  std::vector<uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  const std::string all8(bytes.begin(), bytes.end());
  std::vector<int16_t> shorts(65536);
  for (int i = 0; i < 65536; ++i) shorts[i] = static_cast<int16_t>(i - 32768);
  const std::string all16 = bigEndian(shorts);
  // A fixed seed keeps the random samples the same on every run.
  std::mt19937 random(7);
  // 35 samples fill a 7 by 5 image; the first two are the int32 extremes.
  std::vector<int32_t> ints(35);
  for (int32_t& v : ints) v = static_cast<int32_t>(random());
  ints[0] = std::numeric_limits<int32_t>::min();
  ints[1] = std::numeric_limits<int32_t>::max();
  std::vector<float> floats(35);
  for (float& v : floats) v = std::uniform_real_distribution<float>(-1e4f, 1e4f)(random);
  // NaN, infinity, negative zero and a denormal exercise the bit-for-bit comparison, where memcmp
  // tells -0.0 from 0.0.
  floats[0] = std::numeric_limits<float>::quiet_NaN();
  floats[1] = std::numeric_limits<float>::infinity();
  floats[2] = -0.0f;
  floats[3] = 1e-40f;  // denormal
  std::vector<float> cube(7 * 5 * 3);
  for (float& v : cube) v = std::uniform_real_distribution<float>(-2, 2)(random);

  // Sizes match the data: 16 x 16 and 32 x 8 use all 256 bytes, 7 x 3 takes the first 21, and 256
  // x 256 and 512 x 128 use all 65536 shorts.
  fixtures.push_back({"all 8-bit values", imageCards(8, 16, 16), all8});
  fixtures.push_back({"signed bytes", imageCards(8, 32, 8, 0, {fitsCard("BZERO", "-128")}), all8});
  fixtures.push_back({"odd 8-bit rows", imageCards(8, 7, 3), all8.substr(0, 21)});
  fixtures.push_back({"unsigned 16-bit",
                      imageCards(16, 256, 256, 0, {fitsCard("BZERO", "32768"), fitsCard("BSCALE", "1")}),
                      all16});
  fixtures.push_back({"signed 16-bit", imageCards(16, 256, 256), all16});
  // Pairs are expected only for scaled 16-bit, fractional 8-bit, both 32-bit integer forms and
  // float with both BSCALE and BZERO; every other fixture expects the single build.
  fixtures.push_back({"scaled 16-bit",
                      imageCards(16, 512, 128, 0, {fitsCard("BZERO", "100.25"), fitsCard("BSCALE", "2.0")}),
                      all16, true});
  fixtures.push_back({"offset 16-bit", imageCards(16, 256, 256, 0, {fitsCard("BZERO", "100.25")}), all16});
  fixtures.push_back({"fractional 8-bit", imageCards(8, 16, 16, 0, {fitsCard("BSCALE", "0.1")}), all8, true});
  fixtures.push_back({"32-bit", imageCards(32, 7, 5, 0, {fitsCard("BZERO", "2147483648")}),
                      bigEndian(ints), true});
  fixtures.push_back({"signed 32-bit", imageCards(32, 7, 5), bigEndian(ints), true});
  fixtures.push_back({"float", imageCards(-32, 5, 7), bigEndian(floats)});
  fixtures.push_back({"scaled float",
                      imageCards(-32, 5, 7, 0, {fitsCard("BSCALE", "0.3"), fitsCard("BZERO", "1.7")}),
                      bigEndian(floats), true});
  // One rounding in single precision: of the sum, or of the product.
  fixtures.push_back({"offset float", imageCards(-32, 5, 7, 0, {fitsCard("BZERO", "1000.5")}), bigEndian(floats)});
  fixtures.push_back({"float times 2.5", imageCards(-32, 5, 7, 0, {fitsCard("BSCALE", "2.5")}), bigEndian(floats)});
  // The cube has 7 x 5 x 3 = 105 floats; the 8-bit cube uses 9 x 3 x 3 = 81 bytes.
  fixtures.push_back({"float cube", imageCards(-32, 7, 5, 3), bigEndian(cube)});
  fixtures.push_back({"8-bit cube", imageCards(8, 9, 3, 3), all8.substr(0, 81)});
  // substr counts bytes: 48 bytes are 24 shorts for 6 x 4, and 30 bytes are 15 shorts for 5 x 3.
  fixtures.push_back({"bayer mosaic", imageCards(16, 6, 4, 0, {fitsCard("BAYERPAT", "'RGGB'")}),
                      all16.substr(70000, 48)});
  fixtures.push_back({"top-down rows", imageCards(16, 5, 3, 0, {fitsCard("ROWORDER", "'TOP-DOWN'")}),
                      all16.substr(30000, 30)});
  return fixtures;
}

// Each form bit for bit as the host reads it, by the build chosen for it: the single
// multiply-add wherever that is exact, which keeps clean frames as fast as before.
TEST(FitsImageDecodeTest, MatchesTheHostReader) {
  test::TempDir dir;
  for (const Fixture& f : syntheticFixtures()) {
    // Every fixture overwrites the same path, written and checked before the next.
    const std::string path = (dir.path() / "f.fits").string();
    test::writeFitsFile(path, f.cards, f.data);
    // The build is checked through the same layout and parameter calls the decoder is given, with
    // a value scale of 1.
    EXPECT_EQ(fitsDecodeNeedsPairs(fitsDecodeParams(fitsSampleLayout(openFits(path).info), 1)), f.pairs) << f.name;
    // Expected width and height of 0 leave the size unchecked, as ExpectedSize shows.
    ImageRef image = decodeFitsImage(test::gpu(), path, 0, 0, 1.0f);
    ASSERT_TRUE(image) << f.name;
    SCOPED_TRACE(f.name);
    expectSameAsHost(path, *image);
  }
}

// Integer data in the forms writers give it (astropy writing unsigned and signed
// 32-bit counts, scaled 8-, 16- and 32-bit data, unsigned 16-bit and signed bytes): the
// host reader, the context's decoder and the frame loader all give the values of
// raw x BSCALE + BZERO in double precision rounded once (0-1 forms as always), and the
// header's declaration of what they are.
TEST(FitsImageDecodeTest, WritersFormsKeepTheirValues) {
  // Skipped where Python lacks astropy or numpy; the script writes a .fits file and a .f32 file of
  // expected native floats for each form name.
  REQUIRE_INPUT(test::pythonHas({"astropy.io.fits", "numpy"}), "astropy missing");
  test::TempDir dir;
  test::runPython(KELVO_SOURCE_DIR "/tests/fileIO/astropy_writers.py", {dir.path().string()});
  struct Form {
    const char* name;
    FitsValues values;
    ValueScale scale;  // as the loaded frame tells it
  };
  const Form forms[] = {
      {"unsigned32", FitsValues::Camera, ValueScale::Camera},
      {"signed32", FitsValues::Camera, ValueScale::Camera},
      {"scaled16minmax", FitsValues::Stored, ValueScale::Unit},
      {"scaled16offset", FitsValues::Stored, ValueScale::Camera},
      {"scaled8minmax", FitsValues::Stored, ValueScale::Unit},
      {"scaled32", FitsValues::Stored, ValueScale::Camera},
      {"unsigned16", FitsValues::Unit, ValueScale::Unit},
      {"signed8", FitsValues::Unit, ValueScale::Unit},
  };
  FrameLoader loader(test::gpu());
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    const std::filesystem::path base = dir.path() / form.name;
    const std::string path = base.string() + ".fits";
    EXPECT_EQ(openFits(path).info.values, form.values);
    FrameFile host;
    readFits(path, host);
    // Only the first channel of each pixel is compared, width times height values.
    const size_t count = static_cast<size_t>(host.width) * static_cast<size_t>(host.height);
    std::vector<float> expected(count);
    std::ifstream(base.string() + ".f32", std::ios::binary)
        .read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(count * sizeof(float)));
    // Raw load with both optional arguments null; its scale must be the one the form lists.
    const LoadedFrame loaded = loader.loadPath(path, FrameLoad::Raw, nullptr, nullptr);
    EXPECT_EQ(loaded.scale, form.scale);
    const std::vector<std::pair<const char*, std::vector<float>>> decodes = {
        {"host", host.pixels},
        {"gpu", readBack(*decodeFitsImage(test::gpu(), path, 0, 0, 1))},
        {"loader", readBack(*loaded.image)}};
    for (const auto& [what, pixels] : decodes) {
      size_t mismatches = 0;
      for (size_t i = 0; i < count; ++i) {
        // The file stores the bottom row first.
        const size_t row = i / static_cast<size_t>(host.width);
        const size_t x = i % static_cast<size_t>(host.width);
        // Rows are flipped: for width 4 and height 3, expected sample 0 (row 0) is read from image
        // row 2, pixel 8, float 32.
        const float got = pixels[((host.height - 1 - row) * host.width + x) * 4];
        if (got != expected[i] && mismatches++ < 3) {
          ADD_FAILURE() << what << " sample " << i << ": " << got << " vs " << expected[i];
        }
      }
      EXPECT_EQ(mismatches, 0u) << what;
    }
  }
}

TEST(FitsImageDecodeTest, RealFilesMatchTheHostReader) {
  const std::vector<std::string> files = test::realFitsFiles();
  for (const std::string& path : files) {
    // Every file must exist before any is decoded, so a partly present set is skipped rather than
    // half tested.
    REQUIRE_INPUT(std::filesystem::exists(path), path << " missing");
  }
  for (const std::string& path : files) {
    ImageRef image = decodeFitsImage(test::gpu(), path, 0, 0, 0.0f);
    ASSERT_TRUE(image) << path;
    expectSameAsHost(path, *image);
  }
}

TEST(FitsImageDecodeTest, ExpectedSize) {
  test::TempDir dir;
  const std::string path = (dir.path() / "f.fits").string();
  // 37 x 23 bytes of one value; a 0 for either expected dimension skips that check, as the 37, 0
  // call passes.
  test::writeFitsFile(path, imageCards(8, 37, 23), std::string(37 * 23, '\x40'));
  ImagePool& pool = test::gpu().images();
  EXPECT_TRUE(decodeFitsImage(test::gpu(), path, 0, 0, 1));
  EXPECT_TRUE(decodeFitsImage(test::gpu(), path, 37, 23, 1));
  EXPECT_TRUE(decodeFitsImage(test::gpu(), path, 37, 0, 1));
  // Pool slots and bytes are taken after the accepted decodes, so a refused size must leave them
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
  // Kind 0 is the float cube, 1 is 32-bit float or integer, 2 is 8-bit and 3 is 16-bit; unsigned16
  // is set only by BZERO 32768 with BSCALE 1, and the Bayer card leaves the 8-bit kind unchanged.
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
    // 192 bytes cover the largest case, 4 x 4 x 3 floats.
    test::writeFitsFile(path, c.cards, std::string(4 * 4 * 3 * 4, '\0'));
    const FitsInfo info = openFits(path).info;
    // Even with a value scale of -3, each case expects p.scale to equal BSCALE as a float, rows
    // bottom-up and window word 0.
    const FitsDecodeParams p = fitsDecodeParams(fitsSampleLayout(info), -3);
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
  // With BSCALE 3, BZERO 0.5 and value scale 2, scale becomes 6 and zero 1, and that combination
  // needs pairs.
  const FitsDecodeParams p = fitsDecodeParams(fitsSampleLayout(openFits(path).info), 2);
  EXPECT_EQ(p.scale, 6.0f);
  EXPECT_EQ(p.zero, 1.0f);
  EXPECT_TRUE(fitsDecodeNeedsPairs(p));
  FrameFile host;
  readFits(path, host);
  ImageRef image = decodeFitsImage(test::gpu(), path, 0, 0, 2);
  const std::vector<float> gpu = readBack(*image);
  for (size_t i = 0; i < gpu.size(); i += 4) EXPECT_EQ(gpu[i], 2 * host.pixels[i]) << i;

  // Without BZERO a value scale is one rounded product: the single build's.
  const std::string plain = (dir.path() / "plain.fits").string();
  test::writeFitsFile(plain, imageCards(-32, 2, 2), bigEndian(values));
  // Plain float data scaled by 0.3 needs no pairs, and the decoded red must equal the host value
  // times 0.3f exactly.
  EXPECT_FALSE(fitsDecodeNeedsPairs(fitsDecodeParams(fitsSampleLayout(openFits(plain).info), 0.3f)));
  readFits(plain, host);
  const std::vector<float> scaled = readBack(*decodeFitsImage(test::gpu(), plain, 0, 0, 0.3f));
  for (size_t i = 0; i < scaled.size(); i += 4) EXPECT_EQ(scaled[i], host.pixels[i] * 0.3f) << i;
}

TEST(FitsImageDecodeTest, RawBufferGrowsOnly) {
  test::TempDir dir;
  const std::string tiny = (dir.path() / "tiny.fits").string();
  const std::string large = (dir.path() / "large.fits").string();
  // The tiny file holds one byte; the large holds 1024 x 768 floats, exactly 3 << 20 bytes.
  test::writeFitsFile(tiny, imageCards(8, 1, 1), "x");
  test::writeFitsFile(large, imageCards(-32, 1024, 768), std::string(3u << 20, '\0'));
  FitsImageDecode decoder(test::gpu());
  EXPECT_EQ(decoder.rawCapacity(), 0u);
  EXPECT_TRUE(decoder.decode(tiny, 0, 0, 1));
  // One byte still yields a 1 MiB raw buffer; the 3 MiB file grows it, and the tiny file again
  // keeps 3 MiB.
  EXPECT_EQ(decoder.rawCapacity(), 1u << 20);
  EXPECT_TRUE(decoder.decode(large, 0, 0, 1));
  EXPECT_EQ(decoder.rawCapacity(), 3u << 20);
  EXPECT_TRUE(decoder.decode(tiny, 0, 0, 1));
  EXPECT_EQ(decoder.rawCapacity(), 3u << 20);
}

// The staging read lays the data out as copyFitsData does (planes interleaved row by
// row), and a file that shrank after it was opened is refused instead of faulting on
// its mapping's missing pages.
TEST(FitsImageDecodeTest, StagingReadsTheFileLikeTheMappingCopy) {
  test::TempDir dir;
  const std::string path = (dir.path() / "cube.fits").string();
  // i * 977 wraps in int16, giving varied samples across the three planes.
  std::vector<int16_t> cube(9 * 4 * 3);
  for (size_t i = 0; i < cube.size(); ++i) cube[i] = static_cast<int16_t>(i * 977);
  test::writeFitsFile(path, imageCards(16, 9, 4, 3), bigEndian(cube));
  {
    const FitsMappedFile fits = openFits(path);
    const FitsSampleLayout layout = fitsSampleLayout(fits.info);
    std::vector<uint8_t> copied(fitsStagingBytes(layout)), read(copied.size());
    copyFitsData(layout, fits.pixelData(), copied.data());
    // Staging must produce the same bytes as copyFitsData from the mapping, into buffers sized by
    // fitsStagingBytes.
    stageFitsData(fits, path, read.data());
    EXPECT_EQ(read, copied);
  }
  // A fresh mapping is opened, then the file is cut to 10 data bytes, so it shrinks after opening.
  const FitsMappedFile fits = openFits(path);
  std::filesystem::resize_file(path, fits.info.dataOffset + 10);
  std::vector<uint8_t> staging(fits.info.dataBytes);
  try {
    stageFitsData(fits, path, staging.data());
    ADD_FAILURE() << "a shrunk file was read";
  } catch (const error_t& e) {
    // The only accepted outcome is error_t with this message; any read that returns counts as a
    // failure.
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
  // A 64 KiB window limit: the float cube's 200 x 100 x 3 x 4 = 240000 bytes of data exceed it.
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

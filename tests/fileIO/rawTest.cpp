/*
 * Tests RAW camera reading: how LibRaw filter words map onto Bayer patterns, how a mosaic's
 * visible area becomes a frame of floats, and whether a real CR2 agrees with dcraw. Failures are
 * checked by their messages, including a file that stops the decoder part way, after which the
 * next file must still read. The decoder's output travels as an encoded record, and
 * `encodeRawRecord` and `decodeRawRecord` are tested as a pair. The rawRecordToFrame step after
 * decoding is tested separately.
 */
#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fileIO/rawFile.h"
#include "imageTestSupport.h"
#include "pnm.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

using test::errorOf;

// The one real RAW file used here; the tests that need it check first that it exists.
std::filesystem::path cr2() {
  return test::testDataDir() / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
}

TEST(RawBayer, FilterCodes) {
  struct Case {
    uint32_t filters;
    const char* name;  // null: refused
    int phaseX, phaseY;
  };
  // Each filter word is matched against the name and phases in its row; a null name means the
  // reader must return a null pattern.
  const Case cases[] = {
      {0x94949494, "rggb", 0, 0}, {0x16161616, "bggr", 1, 1}, {0x61616161, "grbg", 1, 0},
      {0x49494949, "gbrg", 0, 1}, {0xb4b4b4b4, "rggb", 0, 0},  // second green coded 3
      {0, nullptr, 0, 0},         {0x94949416, nullptr, 0, 0},  // rows differ: not one 2x2 cell
      {0xe1e4e1e4, nullptr, 0, 0}, {0x55555555, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filters);
    const BayerPattern* pattern = rawBayerPattern(c.filters);
    if (!c.name) {
      EXPECT_EQ(pattern, nullptr);
      continue;
    }
    ASSERT_NE(pattern, nullptr);
    EXPECT_STREQ(pattern->name, c.name);
    EXPECT_EQ(pattern->phaseX, c.phaseX);
    EXPECT_EQ(pattern->phaseY, c.phaseY);
  }
}

TEST(RawMosaic, BlackLevelAndScaling) {
  // A 4x3 mosaic whose visible 2x2 area starts at row 1, column 1.
  const std::vector<uint16_t> samples = {0, 0,   0,     0,  //
                                         0, 511, 512,   0,  //
                                         0, 513, 16383, 0};
  RawMosaic mosaic;
  mosaic.samples = samples.data();
  mosaic.stride = 4;
  mosaic.top = 1;
  mosaic.left = 1;
  mosaic.width = 2;
  mosaic.height = 2;
  mosaic.black = 512;
  mosaic.bits = 14;
  FrameFile frame;
  // Black is subtracted and the result clamped at zero, then divided by 65535 whatever the bit
  // depth. So 511 gives 0, 513 gives 1/65535, and 16383 gives 15871/65535. Each pixel has four
  // floats, and the fourth is 1.
  rawMosaicToFrame(mosaic, kBayerPatterns[3], frame);
  EXPECT_EQ(frame.channels, 1);
  EXPECT_TRUE(frame.cfa);
  EXPECT_EQ(frame.pattern, "bggr");
  EXPECT_EQ(frame.phaseX, 1);
  EXPECT_EQ(frame.phaseY, 1);
  EXPECT_EQ(frame.frames, 1);
  // Each visible pixel starts at i * 4; channels 0 and 2 carry the sample.
  const float expected[] = {0, 0, 1 / 65535.0f, (16383 - 512) / 65535.0f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(frame.pixels[i * 4], expected[i]);
    EXPECT_FLOAT_EQ(frame.pixels[i * 4 + 2], expected[i]);
    EXPECT_FLOAT_EQ(frame.pixels[i * 4 + 3], 1.0f);
  }

  // 8-bit data fills [0, 1] and is clamped at 255.
  mosaic.black = 0;
  mosaic.bits = 8;
  // With 8 bits the scale is 255, so 511 and 512 clamp to 255 and read as 1.
  rawMosaicToFrame(mosaic, kBayerPatterns[0], frame);
  EXPECT_FLOAT_EQ(frame.pixels[0], 1.0f);
  EXPECT_FLOAT_EQ(frame.pixels[4], 1.0f);
}

TEST(RawReader, CanonCr2MatchesDcraw) {
  REQUIRE_INPUT(std::filesystem::exists(cr2()), "CR2 missing");
  REQUIRE_INPUT(test::haveTool("dcraw"), "dcraw missing");
  FrameFile frame;
  readRaw(cr2().string(), frame);

  const test::Pnm dcraw = test::dcrawDocumentMode(cr2());
  ASSERT_EQ(frame.width, dcraw.width);
  ASSERT_EQ(frame.height, dcraw.height);
  const auto libraw = std::make_unique<LibRaw>(0);
  ASSERT_EQ(libraw->open_file(cr2().c_str()), 0);
  ASSERT_EQ(libraw->unpack(), 0);
  const uint32_t black = libraw->imgdata.color.black;
  EXPECT_GT(black, 0u);
  size_t mismatches = 0;
  // Each dcraw value, less black and clamped at zero, must equal the frame's value times 65535,
  // rounded. Channel 1 must repeat channel 0.
  for (size_t i = 0; i < size_t(dcraw.width) * dcraw.height; ++i) {
    const long expected = dcraw.value(i) > black ? dcraw.value(i) - black : 0;
    if (std::lround(frame.pixels[i * 4] * 65535.0f) != expected ||
        frame.pixels[i * 4 + 1] != frame.pixels[i * 4]) {
      ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0u);

  std::string info;
  ASSERT_TRUE(test::runCommand("dcraw -i -v '" + cr2().string() + "'", &info));
  const size_t at = info.find("Filter pattern: ");
  ASSERT_NE(at, std::string::npos);
  // The five characters after the label, such as "RG/GB", become "rggb" once the slash is dropped
  // and the letters are lowercased.
  std::string pattern = info.substr(at + 16, 5);  // "RG/GB"
  pattern.erase(2, 1);
  std::transform(pattern.begin(), pattern.end(), pattern.begin(), ::tolower);
  EXPECT_EQ(frame.pattern, pattern);
  EXPECT_TRUE(frame.cfa);
  EXPECT_EQ(frame.channels, 1);
  EXPECT_FALSE(frame.bottomUp);
}

TEST(RawReader, Failures) {
  test::TempDir dir;
  FrameFile frame;
  // A width set beforehand shows whether a failed read left the frame untouched.
  frame.width = 5;
  const std::string missing = (dir.path() / "missing.cr2").string();
  // `rfind(prefix, 0) == 0` tests that the message starts with the prefix; the rest comes from
  // LibRaw.
  EXPECT_EQ(errorOf([&] { readRaw(missing, frame); }).rfind("LibRaw open_file failed: ", 0), 0u);
  const auto text = dir.path() / "text.nef";
  test::writeFileBytes(text, std::vector<uint8_t>(5000, 'x'));
  EXPECT_EQ(errorOf([&] { readRaw(text.string(), frame); }).rfind("LibRaw open_file failed: ", 0), 0u);
  EXPECT_EQ(frame.width, 5);
  REQUIRE_INPUT(std::filesystem::exists(cr2()), "CR2 missing");
  std::vector<uint8_t> bytes = test::fileBytes(cr2());
  // Half of the file still opens, but unpacking runs out of data.
  bytes.resize(bytes.size() / 2);
  const auto cut = dir.path() / "cut.cr2";
  test::writeFileBytes(cut, bytes);
  EXPECT_EQ(errorOf([&] { readRaw(cut.string(), frame); }),
            std::string("LibRaw unpack failed: ") + LibRaw::strerror(LIBRAW_IO_ERROR));
  EXPECT_EQ(frame.width, 5);
}

// A DNG whose camera texts overflow a fixed buffer of LibRaw's while it opens the file
// (found by fuzzing): LibRaw ends the decoder, and only the decoder. The reader names
// the file; the next file reads as ever.
TEST(RawReader, AFileThatBreaksLibRawEndsOnlyTheDecoder) {
  const std::string broken = std::string(KELVO_SOURCE_DIR) + "/tests/fileIO/hasselbladModelOverflow.dng";
  const std::string stopped = "the RAW decoder stopped on '" + broken + "' (signal ";
  FrameFile frame;
  // Only the start of the message is fixed; the signal number that follows is not checked.
  EXPECT_EQ(errorOf([&] { readRaw(broken, frame); }).rfind(stopped, 0), 0u);
  int width = 0, height = 0;
  // The size-only reader must fail the same way.
  EXPECT_EQ(errorOf([&] { readRawSize(broken, width, height); }).rfind(stopped, 0), 0u);
  REQUIRE_INPUT(std::filesystem::exists(cr2()), "CR2 missing");
  // A good file read after the failure shows the reader still works.
  readRaw(cr2().string(), frame);
  EXPECT_GT(frame.width, 0);
}

RawRecord smallRecord() {
  RawRecord record;
  record.rawWidth = 4;
  record.rawHeight = 2;
  // Each row is five samples wide and its fifth sample is 99, beyond the raw width. The visible
  // 3x2 area starts at column 1, so the first visible sample is 10.
  record.stride = 5;
  record.left = 1;
  record.width = 3;
  record.height = 2;
  record.black = 2;
  record.bits = 12;
  record.filters = 0x94949494;  // RGGB
  record.colors = "RGBG";
  record.make = "Maker";
  record.model = "Model";
  // Ten samples fill exactly stride × rawHeight = 5 × 2.
  record.samples = {0, 10, 20, 30, 99, 40, 50, 60, 70, 99};
  return record;
}

// The decoder's record read back whole, and every record it could not have written
// refused: cut anywhere, with bytes after it, or with samples that do not fill the
// mosaic; a mosaic that does not hold its visible area is not read either.
TEST(RawRecordTest, WholeRecordsOnly) {
  const RawRecord record = smallRecord();
  const std::vector<uint8_t> bytes = encodeRawRecord(record);
  const RawRecord read = decodeRawRecord(bytes.data(), bytes.size());
  EXPECT_EQ(read.samples, record.samples);
  EXPECT_EQ(read.model, "Model");
  FrameFile frame;
  rawRecordToFrame(read, "small.dng", frame);
  ASSERT_EQ(frame.width, 3);
  // The 12-bit depth does not change the scale; 10 less the black level of 2 gives 8/65535.
  EXPECT_FLOAT_EQ(frame.pixels[0], 8.0f / 65535.0f);  // 10 less the black level
  EXPECT_EQ(frame.pattern, "rggb");

  const std::string malformed = "RAW decoder output is malformed";
  // Every third prefix length, starting from zero, must be refused.
  for (size_t cut = 0; cut < bytes.size(); cut += 3)
    EXPECT_EQ(errorOf([&] { decodeRawRecord(bytes.data(), cut); }), malformed) << cut;
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_EQ(errorOf([&] { decodeRawRecord(longer.data(), longer.size()); }), malformed);
  RawRecord wider = record;
  // A stride of 6 needs 12 samples, but only 10 are there.
  wider.stride = 6;
  const std::vector<uint8_t> unfilled = encodeRawRecord(wider);
  EXPECT_EQ(errorOf([&] { decodeRawRecord(unfilled.data(), unfilled.size()); }), malformed);

  RawRecord outside = record;
  // Starting at column 2, three columns reach column 5, past the raw width of 4.
  outside.left = 2;
  EXPECT_EQ(errorOf([&] { rawRecordToFrame(outside, "small.dng", frame); }), "invalid RAW size");
  RawRecord refused = record;
  // An error carried in the record survives encoding and is thrown as-is when the frame is built.
  refused.error = "LibRaw open_file failed: Unsupported file format or not RAW file";
  const std::vector<uint8_t> refusal = encodeRawRecord(refused);
  EXPECT_EQ(errorOf([&] { rawRecordToFrame(decodeRawRecord(refusal.data(), refusal.size()), "x.nef", frame); }),
            refused.error);
}

}  // namespace
}  // namespace kelvo

/*
 * Tests the FITS reader at three levels: parseFitsHeader on bytes held in memory, readFits and
 * openFits on files written into a temporary folder, and readFitsLuminance on the same files. The
 * cases cover card parsing, header block limits, refusals with their exact messages, 64-bit sizes
 * using sparse files, images behind a primary header, the BSCALE/BZERO sample conventions, row
 * order and Bayer phase, and pixel-for-pixel agreement with astropy on real files. Every
 * file-based case goes through the fixture's read helper, which overwrites one frame.fits per
 * call. FitsBayerTest also sends the global log into a file, so tests can check what was logged.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/log.h"
#include "errorOf.h"
#include "fileIO/fitsFile.h"
#include "fileIO/fitsReader.h"
#include "fitsFile.h"
#include "python.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

using test::bigEndian;
using test::errorOf;
using test::fitsCard;
using test::fitsHeader;
using test::imageCards;

// Binary mode keeps the bytes exactly as given. The temporary stream closes at the end of the
// statement, so the file is complete before any reader opens it.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
}

class FitsReaderTest : public ::testing::Test {
protected:
  // Writes header and data to a file of the folder and reads it.
  FrameFile read(const std::vector<std::string>& cards, const std::string& data) {
    // Every call overwrites the same file, so a test that calls read several times only ever sees
    // its last frame. The luminance test relies on this path to read the frame back a second time.
    const auto path = dir_.path() / "frame.fits";
    writeBytes(path, fitsHeader(cards) + data);
    FrameFile file;
    readFits(path.string(), file);
    return file;
  }

  // Folder that holds every file a test writes.
  test::TempDir dir_;
};

TEST_F(FitsReaderTest, CardsAndValues) {
  // One 8-bit sample, so the data is 1 byte and a single 2880-byte block holds it.
  std::vector<std::string> cards = imageCards(8, 1, 1);
  // The slash lies inside the quotes, so it is part of the string and does not start a comment.
  cards.push_back(fitsCard("OBJECT", "'M 31 / core'"));
  cards.push_back(fitsCard("EXPTIME", "300 / seconds"));
  cards.push_back(fitsCard("OBSERVER", "'O''Hara'"));  // a doubled quote ends the string
  // With no closing quote, the value keeps its opening quote and is cut at the slash, giving
  // "'unterminated".
  cards.push_back(fitsCard("NOTE", "'unterminated / comment"));
  cards.push_back(fitsCard("EMPTY", "''"));
  // A card with no value still creates its key, so count("COMMENT") is true.
  cards.push_back(fitsCard("COMMENT", ""));
  // No value indicator sits in bytes 9-10, so the text after the name is not read as a value and
  // HISTORY maps to "".
  cards.push_back(fitsCard("HISTORY  = not a value: byte 9 is a blank", ""));
  // Leading blanks and trailing NUL bytes in the name field are trimmed, so the key is "LEAD".
  cards.push_back(fitsCard(std::string("  LEAD\0\0", 8), "5"));
  cards.push_back(fitsCard("EXPTIME", "600"));  // the last one wins
  while (cards.size() < 70) cards.push_back(fitsCard("HISTORY", ""));  // over two blocks
  const std::string header = fitsHeader(cards);
  ASSERT_EQ(header.size(), 2 * 2880u);
  // The data block is filled with 0x7f, which is not a card. Parsing has to stop at END rather
  // than scan on into it.
  const std::string bytes = header + std::string(2880, '\x7f');
  FitsKeywords k;
  const FitsInfo info =
      parseFitsHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "mem", k);
  // Two header blocks: 2 × 2880 = 5760.
  EXPECT_EQ(info.dataOffset, 5760u);
  EXPECT_EQ(info.dataBytes, 1u);
  EXPECT_EQ(k["OBJECT"], "M 31 / core");
  EXPECT_EQ(k["EXPTIME"], "600");
  EXPECT_EQ(k["OBSERVER"], "O");
  EXPECT_EQ(k["NOTE"], "'unterminated");
  EXPECT_EQ(k["EMPTY"], "");
  EXPECT_TRUE(k.count("COMMENT"));
  EXPECT_EQ(k["HISTORY"], "");
  EXPECT_EQ(k["LEAD"], "5");
  // END ends the header and is not stored as a keyword.
  EXPECT_FALSE(k.count("END"));
  // The astrometry exposure is taken from the winning EXPTIME value.
  EXPECT_EQ(info.astrometry.exposureSec, 600);
}

TEST_F(FitsReaderTest, EndAsTheLastCardOfABlock) {
  std::vector<std::string> cards = imageCards(8, 2, 1);
  while (cards.size() < 35) cards.push_back(fitsCard("COMMENT", ""));
  std::string bytes = fitsHeader(cards);  // END is card 36
  ASSERT_EQ(bytes.size(), 2880u);
  // Two 8-bit samples for the 2 × 1 image.
  bytes += "\x05\x07";
  FitsKeywords k;
  const FitsInfo info =
      parseFitsHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "mem", k);
  // Data starts directly after the full block. No extra blank block is inserted.
  EXPECT_EQ(info.dataOffset, 2880u);
  // Three blocks, END in the last.
  cards.resize(100, fitsCard("COMMENT", ""));
  bytes = fitsHeader(cards) + "\x05\x07";
  EXPECT_EQ(parseFitsHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "mem", k)
                .dataOffset,
            3 * 2880u);
}

TEST_F(FitsReaderTest, Refusals) {
  const auto path = dir_.path() / "bad.fits";
  const std::string p = path.string();
  struct Case {
    std::string bytes;
    std::string message;
  };
  // A full block of blanks: a header that has no END anywhere.
  const std::string noEnd(2880, ' ');
  // The messages tell an empty file (it cannot be mapped) from damaged headers and unsupported
  // shapes. Huge NAXIS values are clamped to INT32_MAX in the message, and only three-plane cubes
  // pass the NAXIS3 check. Each truncated case is one byte short of its declared data: 3 × 2 × 2 =
  // 12 bytes against 11, and 3 × 2 × 3 × 4 = 72 against 71. The 3e9-wide frame declares about 12
  // GB of data.
  const std::vector<Case> cases = {
      {"", "failed to map '" + p + "'"},
      {"SIMPLE  =                    T", "invalid FITS header in '" + p + "'"},
      {fitsCard("SIMPLE", "T") + noEnd.substr(80), "invalid FITS header in '" + p + "'"},
      {fitsHeader(imageCards(8, 4, 4)).substr(0, 2879), "invalid FITS header in '" + p + "'"},
      {fitsHeader({fitsCard("SIMPLE", "T"), fitsCard("BITPIX", "8")}), "unsupported FITS NAXIS=0"},
      {fitsHeader({fitsCard("NAXIS", "1"), fitsCard("NAXIS1", "5")}), "unsupported FITS NAXIS=1"},
      {fitsHeader({fitsCard("NAXIS", "99999999999")}), "unsupported FITS NAXIS=2147483647"},
      {fitsHeader(imageCards(8, 0, 4)), "invalid FITS size"},
      {fitsHeader(imageCards(8, 4, -4)), "invalid FITS size"},
      {fitsHeader(imageCards(8, 4, 4, 1)) + std::string(16, 0), "unsupported FITS NAXIS3=1"},
      {fitsHeader(imageCards(8, 4, 4, 4)) + std::string(64, 0), "unsupported FITS NAXIS3=4"},
      {fitsHeader(imageCards(64, 1, 1)) + std::string(8, 0), "unsupported FITS BITPIX=64"},
      {fitsHeader(imageCards(12, 1, 1)) + std::string(8, 0), "unsupported FITS BITPIX=12"},
      {fitsHeader(imageCards(-64, 1, 1)) + std::string(8, 0),
       "FITS BITPIX=-64 is not supported on GPU path"},
      {fitsHeader(imageCards(16, 3, 2)) + std::string(11, 0), "FITS data is truncated in '" + p + "'"},
      {fitsHeader(imageCards(-32, 3, 2, 3)) + std::string(71, 0),
       "FITS data is truncated in '" + p + "'"},
      // 2^31-1 squared times 12 bytes does not fit 64 bits.
      {fitsHeader(imageCards(-32, 2147483647, 2147483647, 3)) + std::string(100, 0),
       "FITS data is truncated in '" + p + "'"},
      {fitsHeader(imageCards(16, 3000000000, 2)) + std::string(100, 0),
       "FITS data is truncated in '" + p + "'"},
  };
  // Every case rewrites the same path before reading it.
  for (const Case& c : cases) {
    writeBytes(path, c.bytes);
    FrameFile file;
    // On failure, the first 400 bytes of the input are shown next to the mismatch.
    EXPECT_EQ(errorOf([&] { readFits(p, file); }), c.message) << c.bytes.substr(0, 400);
  }
  // A path that does not exist fails on open, which gives a different message from the "failed to
  // map" of an empty file.
  EXPECT_EQ(errorOf([&] { openFits((dir_.path() / "missing.fits").string()); }),
            "failed to open '" + (dir_.path() / "missing.fits").string() + "'");
}

TEST_F(FitsReaderTest, LargeFramesCountBytesIn64Bits) {
  // 20000 x 20000 x 3 planes of floats: 4.8 GB, past 32 bits. A sparse file
  // takes no disk space.
  const auto path = dir_.path() / "large.fits";
  const std::string header = fitsHeader(imageCards(-32, 20000, 20000, 3));
  writeBytes(path, header);
  // 4,800,000,000 bytes, which is larger than 2^32 = 4,294,967,296.
  const uint64_t dataBytes = 20000ull * 20000 * 3 * 4;
  // truncate lengthens the file to header plus data. The added range reads as zeros.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(header.size() + dataBytes)), 0);
  const FitsMappedFile fits = openFits(path.string());
  EXPECT_EQ(fits.info.dataBytes, dataBytes);
  EXPECT_EQ(fits.info.channels, 3);
  // One byte short is enough for a refusal, which shows the size comparison keeps the full 64-bit
  // count.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(header.size() + dataBytes - 1)), 0);
  EXPECT_EQ(errorOf([&] { openFits(path.string()); }),
            "FITS data is truncated in '" + path.string() + "'");
}

// A header without END must not be walked to the end of a huge file: the parse stops
// at the first card that is not text, and after 10,000 blocks.
TEST_F(FitsReaderTest, HeaderLimits) {
  const auto path = dir_.path() / "runaway.fits";
  const std::string p = path.string();
  const std::string invalid = "invalid FITS header in '" + p + "'";
  const std::string simple = fitsCard("SIMPLE", "T");
  // One block of cards, then a 4 GB hole of zero bytes (a sparse file).
  writeBytes(path, simple + std::string(2880 - 80, ' '));
  // 4 << 30 = 4 GiB. Block 2 begins with zero bytes, which are not text, so the parse must stop
  // there.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(4ull << 30)), 0);
  EXPECT_EQ(errorOf([&] { openFits(p); }), invalid);

  // A binary card before a valid END.
  writeBytes(path, fitsHeader(imageCards(8, 1, 1, 0, {fitsCard("OBJECT", "'M\x01'")})) +
                       std::string(2880, 0));
  // The \x01 byte inside the OBJECT value makes that card binary, so the header is refused even
  // though a valid END follows.
  EXPECT_EQ(errorOf([&] { openFits(p); }), invalid);

  // END in block 10,001 is past the limit; in block 10,000 it is still read.
  const std::string blank(2880, ' ');
  // The first block plus blocks − 1 blanks come before the image header. With 10000, that header's
  // END falls in block 10,001; with 9999, it falls in block 10,000.
  for (const int blocks : {10000, 9999}) {
    std::string bytes = simple + blank.substr(80);
    for (int b = 1; b < blocks; ++b) bytes += blank;
    // The appended image header fits in one block and is followed by one data block.
    bytes += fitsHeader(imageCards(8, 1, 1)) + std::string(2880, 0);
    writeBytes(path, bytes);
    if (blocks == 10000) {
      EXPECT_EQ(errorOf([&] { openFits(p); }), invalid);
    } else {
      // 10000 header blocks × 2880 = 28,800,000.
      EXPECT_EQ(openFits(p).info.dataOffset, 10000u * 2880);
    }
  }
}

// Observatory files keep the image in the first extension behind an empty primary
// header; the primary's descriptive cards (OBJECT, EXPTIME) come along.
TEST_F(FitsReaderTest, ImageInAnExtension) {
  const auto path = dir_.path() / "extension.fits";
  const std::string p = path.string();
  // NAXIS=0 with EXTEND: no image in the primary. Its CTYPE1 is there to be overridden by the
  // extension's value.
  const std::string primary =
      fitsHeader({fitsCard("SIMPLE", "T"), fitsCard("BITPIX", "16"), fitsCard("NAXIS", "0"),
                  fitsCard("EXTEND", "T"), fitsCard("OBJECT", "'M 42'"), fitsCard("EXPTIME", "60"),
                  fitsCard("CTYPE1", "'GLON-TAN'")});
  // The reader has to skip this table using NAXIS1 × NAXIS2 + PCOUNT = 3000 + 2000 bytes, rounded
  // up to whole blocks (5760).
  const std::string table =
      fitsHeader({fitsCard("XTENSION", "'BINTABLE'"), fitsCard("BITPIX", "8"), fitsCard("NAXIS", "2"),
                  fitsCard("NAXIS1", "1000"), fitsCard("NAXIS2", "3"), fitsCard("PCOUNT", "2000"),
                  fitsCard("GCOUNT", "1"), fitsCard("TFIELDS", "0")}) +
      std::string(2 * 2880, 0);  // 5000 bytes of table and heap, padded
  const std::vector<std::string> wcs = {
      fitsCard("CTYPE1", "'RA---TAN'"), fitsCard("CTYPE2", "'DEC--TAN'"),
      fitsCard("CRVAL1", "83.8"),       fitsCard("CRVAL2", "-5.4"),
      fitsCard("CRPIX1", "1"),          fitsCard("CRPIX2", "1"),
      fitsCard("CD1_1", "-0.0003"),     fitsCard("CD1_2", "0"),
      fitsCard("CD2_1", "0"),           fitsCard("CD2_2", "0.0003")};
  std::vector<std::string> imageHeader = {fitsCard("XTENSION", "'IMAGE   '"), fitsCard("BITPIX", "-32"),
                                          fitsCard("NAXIS", "2"),          fitsCard("NAXIS1", "3"),
                                          fitsCard("NAXIS2", "2"),         fitsCard("PCOUNT", "0"),
                                          fitsCard("GCOUNT", "1"),         fitsCard("EXPTIME", "30")};
  imageHeader.insert(imageHeader.end(), wcs.begin(), wcs.end());
  // 6 floats are 24 bytes, and 24 + 2856 = 2880, so the data fills exactly one block.
  const std::string image =
      fitsHeader(imageHeader) + bigEndian(std::vector<float>{1, 2, 3, 4, 5, 6}) + std::string(2856, 0);

  // The image is found whether it directly follows the primary or comes after a table that has to
  // be skipped.
  for (const bool withTable : {false, true}) {
    writeBytes(path, primary + (withTable ? table : "") + image);
    FitsKeywords k;
    const std::string bytes = primary + (withTable ? table : "") + image;
    const FitsInfo info =
        parseFitsHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), p, k);
    // The data starts at the file's last block, which comes after every header and the table.
    EXPECT_EQ(info.dataOffset, bytes.size() - 2880) << withTable;
    EXPECT_EQ(k["OBJECT"], "M 42");
    // The extension's own WCS and format cards replace the primary's.
    EXPECT_EQ(k["CTYPE1"], "RA---TAN");
    EXPECT_EQ(k["BITPIX"], "-32");
    EXPECT_EQ(k["NAXIS1"], "3");
    FrameFile file;
    readFits(p, file);
    ASSERT_EQ(file.width, 3);
    ASSERT_EQ(file.height, 2);
    // Rows are stored bottom-up, so the first stored value lands at y = 1.
    EXPECT_EQ(framePixel(file, 0, 1)[0], 1.0f);
    EXPECT_EQ(framePixel(file, 2, 0)[0], 6.0f);
    EXPECT_EQ(file.astrometry.exposureSec, 30);  // the extension's own card wins
    EXPECT_TRUE(file.astrometry.wcs.ok);
  }

  // Without an image after the empty primary: a clear refusal naming the file.
  writeBytes(path, primary + table);
  // With only a table behind the empty primary, the message names the extension type and the file.
  EXPECT_EQ(errorOf([&] { openFits(p); }), "unsupported FITS extension 'BINTABLE' in '" + p + "'");
  writeBytes(path, primary);
  // A primary header alone keeps the plain NAXIS=0 refusal.
  EXPECT_EQ(errorOf([&] { openFits(p); }), "unsupported FITS NAXIS=0");
  // A damaged extension header is a damaged header.
  writeBytes(path, primary + std::string(2880, '\x02'));
  // 0x02 bytes are not card text, so a damaged extension header is reported exactly as a damaged
  // primary header would be.
  EXPECT_EQ(errorOf([&] { openFits(p); }), "invalid FITS header in '" + p + "'");
}

TEST(FitsRealFilesTest, ExtensionKeepsPrimaryExposure) {
  const auto path = test::testDataFile(
      "python-drizzle-testdata/usr/share/python-drizzle/test_data/j8bt06nyq_flt.fits");
  // Runs only when the packaged test data is present.
  REQUIRE_INPUT(std::filesystem::exists(path), path << " missing");
  FrameFile file;
  readFits(path.string(), file);
  EXPECT_EQ(file.width, 1024);
  EXPECT_EQ(file.height, 1024);
  // The expected 60 s exposure matches the test's name: the exposure carried over from the primary
  // header.
  EXPECT_TRUE(file.astrometry.hasExposure);
  EXPECT_EQ(file.astrometry.exposureSec, 60);
  EXPECT_TRUE(file.astrometry.wcs.ok);
}

TEST_F(FitsReaderTest, SixteenBitConventions) {
  const std::vector<int16_t> samples = {-32768, -1, 0, 1, 32767, 12345};
  const std::string data = bigEndian(samples);
  // BZERO 32768 with BSCALE exactly 1 is the unsigned convention: stored + 32768 over 65535. For
  // example, −1 → 32767 / 65535 and 12345 → 45113 / 65535.
  FrameFile file = read(imageCards(16, 6, 1, 0, {fitsCard("BZERO", "32768"), fitsCard("BSCALE", "1")}), data);
  const float expectedUnsigned[] = {0, 32767 / 65535.0f, 32768 / 65535.0f, 32769 / 65535.0f, 1,
                                    45113 / 65535.0f};
  // Grey data fills both colour channels with the same value, and alpha is 1.
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(framePixel(file, x, 0)[0], expectedUnsigned[x]) << x;
    EXPECT_EQ(framePixel(file, x, 0)[1], expectedUnsigned[x]);
    EXPECT_EQ(framePixel(file, x, 0)[3], 1.0f);
  }
  file = read(imageCards(16, 6, 1), data);  // no BZERO: negatives clamp to 0
  // Signed data is read over 65535: 32767 → 32767 / 65535, and 12345 → 12345 / 65535.
  const float expectedSigned[] = {0, 0, 0, 1 / 65535.0f, 32767 / 65535.0f, 12345 / 65535.0f};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(framePixel(file, x, 0)[2], expectedSigned[x]) << x;

  // Scaled data are the physical values BSCALE and BZERO give, not brought to 0-1.
  file = read(imageCards(16, 6, 1, 0, {fitsCard("BZERO", "100"), fitsCard("BSCALE", "2.0")}), data);
  // Physical value = 2 × stored + 100. For example, −32768 → −65436 and 12345 → 24790.
  const float expectedScaled[] = {-65436, 98, 100, 102, 65634, 24790};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(framePixel(file, x, 0)[0], expectedScaled[x]) << x;

  // A BSCALE that is not exactly 1 is the general path, not the unsigned convention.
  const std::string bytes =
      fitsHeader(imageCards(16, 6, 1, 0, {fitsCard("BZERO", "32768"), fitsCard("BSCALE", "1.0000001")})) + data;
  FitsKeywords k;
  const FitsInfo info =
      parseFitsHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "mem", k);
  // With BSCALE 1.0000001, the unsigned flag and the wide flag both stay off and the values stay
  // Stored, while the sample size remains 16 bits.
  EXPECT_FALSE(info.unsigned16);
  EXPECT_FALSE(info.isWide);
  EXPECT_EQ(info.values, FitsValues::Stored);
  EXPECT_EQ(info.bits, 16);
}

// What a header declares its values to be, by sample type, BSCALE and BZERO.
TEST_F(FitsReaderTest, DeclaredValues) {
  struct Case {
    int bitpix;
    const char* bscale;
    const char* bzero;
    FitsValues values;
  };
  // Unit appears only for 8- and 16-bit data that has no scaling or the matching offset (−128 or
  // 32768 for 8 bits, 32768 for 16 bits). 32-bit data with no scaling, or with a BZERO of 2^31 in
  // any notation including the D exponent, is Camera. Every other scaling, and all float data, is
  // Stored.
  const Case cases[] = {
      {8, nullptr, nullptr, FitsValues::Unit},          {8, "1", "-128", FitsValues::Unit},
      {8, "1", "128", FitsValues::Stored},              {8, "0.5", nullptr, FitsValues::Stored},
      {16, nullptr, nullptr, FitsValues::Unit},         {16, "1.0", "32768.0", FitsValues::Unit},
      {16, "1", "-32768", FitsValues::Stored},          {16, "1.47e-5", "0.518", FitsValues::Stored},
      {16, "2", "100", FitsValues::Stored},             {32, nullptr, nullptr, FitsValues::Camera},
      {32, "1", "2147483648", FitsValues::Camera},      {32, "1", "2.147483648D9", FitsValues::Camera},
      {32, "1", "32768", FitsValues::Stored},           {32, "0.7071", nullptr, FitsValues::Stored},
      {-32, nullptr, nullptr, FitsValues::Stored},      {-32, "1", "0", FitsValues::Stored},
  };
  for (const Case& c : cases) {
    std::vector<std::string> extra;
    if (c.bscale) extra.push_back(fitsCard("BSCALE", c.bscale));
    if (c.bzero) extra.push_back(fitsCard("BZERO", c.bzero));
    // 8 data bytes cover the 2 × 1 image at every sample size used here, including two 32-bit
    // samples.
    const std::string bytes = fitsHeader(imageCards(c.bitpix, 2, 1, 0, extra)) + std::string(8, '\0');
    FitsKeywords k;
    const FitsInfo info = parseFitsHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "mem", k);
    EXPECT_EQ(info.values, c.values) << c.bitpix << " " << (c.bscale ? c.bscale : "-") << " "
                                     << (c.bzero ? c.bzero : "-");
  }
}

TEST_F(FitsReaderTest, EightAndThirtyTwoBit) {
  // Bytes 0, 128, 255 and 16 are read over 255.
  const std::string bytes8 = std::string("\x00\x80\xff\x10", 4);
  FrameFile file = read(imageCards(8, 4, 1), bytes8);
  EXPECT_EQ(framePixel(file, 0, 0)[0], 0.0f);
  EXPECT_EQ(framePixel(file, 1, 0)[0], 128 / 255.0f);
  EXPECT_EQ(framePixel(file, 2, 0)[0], 1.0f);
  // With BZERO −128, each byte is shifted down by 128 and clamped at 0: 0 → 0, 128 → 0, 255 → 127
  // / 255.
  file = read(imageCards(8, 4, 1, 0, {fitsCard("BZERO", "-128")}), bytes8);  // signed bytes
  EXPECT_EQ(framePixel(file, 0, 0)[0], 0.0f);
  EXPECT_EQ(framePixel(file, 1, 0)[0], 0.0f);
  EXPECT_EQ(framePixel(file, 2, 0)[0], 127 / 255.0f);

  const std::vector<int32_t> ints = {-5, 100000, 2147483647, INT32_MIN};
  file = read(imageCards(32, 4, 1), bigEndian(ints));
  EXPECT_EQ(framePixel(file, 0, 0)[0], -5.0f);  // wide data: no clamping or normalising
  EXPECT_EQ(framePixel(file, 1, 0)[0], 100000.0f);
  // 2147483647 has no exact float, so it rounds to 2^31.
  EXPECT_EQ(framePixel(file, 2, 0)[0], 2147483648.0f);
  // With BZERO 2^31, INT32_MIN + 2^31 = 0 and −5 + 2^31 = 2147483643.
  file = read(imageCards(32, 4, 1, 0, {fitsCard("BZERO", "2147483648")}), bigEndian(ints));
  EXPECT_EQ(framePixel(file, 3, 0)[0], 0.0f);  // unsigned 32-bit convention
  EXPECT_EQ(framePixel(file, 0, 0)[0], 2147483643.0f);

  const std::vector<float> floats = {-1.5f, 2.5f, NAN, 0.25f};
  file = read(imageCards(-32, 4, 1, 0, {fitsCard("BSCALE", "2"), fitsCard("BZERO", "1")}),
              bigEndian(floats));
  // For floats, BSCALE and BZERO are applied as 2v + 1: −1.5 → −2, 2.5 → 6, 0.25 → 1.5. NaN passes
  // through unchanged.
  EXPECT_EQ(framePixel(file, 0, 0)[0], -2.0f);
  EXPECT_EQ(framePixel(file, 1, 0)[0], 6.0f);
  EXPECT_TRUE(std::isnan(framePixel(file, 2, 0)[0]));
  EXPECT_EQ(framePixel(file, 3, 0)[0], 1.5f);
}

TEST_F(FitsReaderTest, RowsAndPlanes) {
  // File rows run bottom-up: the first stored row is the image's last.
  const std::vector<float> plane = {1, 2, 3, 4, 5, 6};
  FrameFile file = read(imageCards(-32, 3, 2), bigEndian(plane));
  EXPECT_EQ(file.channels, 1);
  EXPECT_TRUE(file.bottomUp);
  // Stored row 0 is the image's last row (y = 1), and stored row 1 is y = 0.
  EXPECT_EQ(framePixel(file, 0, 1)[0], 1.0f);
  EXPECT_EQ(framePixel(file, 2, 0)[0], 6.0f);

  std::vector<float> cube;
  // Plane c holds the base plane plus 10c, so every channel can be identified by its value.
  for (int c = 0; c < 3; ++c) {
    for (float v : plane) cube.push_back(v + 10 * c);
  }
  file = read(imageCards(-32, 3, 2, 3), bigEndian(cube));
  EXPECT_EQ(file.channels, 3);
  const float* p = framePixel(file, 1, 0);  // file row 1, column 1
  // That position holds the base plane's fifth value, 5. The other planes add 10 and 20, and alpha
  // is 1.
  EXPECT_EQ(p[0], 5.0f);
  EXPECT_EQ(p[1], 15.0f);
  EXPECT_EQ(p[2], 25.0f);
  EXPECT_EQ(p[3], 1.0f);

  // NAXIS 2 with a stray NAXIS3 card is one plane.
  file = read(imageCards(-32, 3, 2, 0, {fitsCard("NAXIS3", "3")}), bigEndian(plane));
  // The declared NAXIS of 2 decides the shape, so the stray card is ignored.
  EXPECT_EQ(file.channels, 1);
}

class FitsBayerTest : public FitsReaderTest {
protected:
  void SetUp() override {
    logPath_ = dir_.path() / "log.txt";
    // The global log is sent into this test's folder so logText can read back what the reader
    // logged.
    log_file::global().open(logPath_.c_str(), 1, false, true);
  }
  void TearDown() override { log_file::global().open(nullptr, 4, true, false); }

  // Reads the whole log file each time it is called, so it returns everything logged so far.
  std::string logText() {
    std::ifstream in(logPath_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::filesystem::path logPath_;
};

TEST_F(FitsBayerTest, Patterns) {
  // 16 bytes: 4 × 2 samples of 16 bits. The 8-bit case below uses only half of them.
  const std::string data16(2 * 4 * 2, 0);
  FrameFile file = read(imageCards(16, 4, 2, 0, {fitsCard("BAYERPAT", "'RGGB'")}), data16);
  EXPECT_TRUE(file.cfa);
  // The pattern name is stored in lowercase.
  EXPECT_EQ(file.pattern, "rggb");
  EXPECT_EQ(file.phaseX, 0);
  EXPECT_EQ(file.phaseY, 0);
  // Trailing blanks in the value are trimmed. GBRG is RGGB shifted by one row, which gives phaseY
  // 1.
  file = read(imageCards(8, 4, 2, 0, {fitsCard("BAYERPAT", "'gbrg    '")}), data16.substr(8));
  EXPECT_TRUE(file.cfa);
  EXPECT_EQ(file.phaseX, 0);
  EXPECT_EQ(file.phaseY, 1);
  // Floating-point, 32-bit and three-plane files with a pattern are grey data.
  file = read(imageCards(-32, 4, 2, 0, {fitsCard("BAYERPAT", "'RGGB'")}), std::string(32, 0));
  EXPECT_FALSE(file.cfa);
  EXPECT_TRUE(file.pattern.empty());
  file = read(imageCards(8, 4, 2, 3, {fitsCard("BAYERPAT", "'RGGB'")}), std::string(24, 0));
  EXPECT_FALSE(file.cfa);
  // Dropping the pattern for float or three-plane data is silent: nothing about BAYERPAT is
  // logged.
  EXPECT_EQ(logText().find("BAYERPAT"), std::string::npos);

  file = read(imageCards(16, 4, 2, 0, {fitsCard("BAYERPAT", "'XYZW'")}), data16);
  EXPECT_FALSE(file.cfa);
  const std::string expected =
      "<ERROR> fits '" + (dir_.path() / "frame.fits").string() + "': unsupported BAYERPAT 'xyzw'";
  // An unknown pattern is logged as an error that names the file and the lowercased pattern, and
  // the frame is treated as non-CFA.
  EXPECT_NE(logText().find(expected), std::string::npos) << logText();
}

// ROWORDER decides whether rows are reversed and which rows BAYERPAT describes; the
// phase kept is that of the stored rows, which the loader flips with the rows.
TEST_F(FitsReaderTest, RowOrder) {
  const std::vector<int16_t> samples = {1, 2, 3, 4, 5, 6, 7, 8};  // 2 x 4, row 0 first
  struct Case {
    const char* roworder;  // null: no card
    int height;
    bool bottomUp;
    int phaseY;  // of the stored rows, for BAYERPAT 'RGGB'
  };
  // With no ROWORDER card, rows count as bottom-up and phaseY stays 0 at either height. With an
  // explicit BOTTOM-UP, phaseY depends on whether the height is even: 1 for 4 rows, 0 for 3.
  // TOP-DOWN frames are not flipped.
  const Case cases[] = {
      {nullptr, 4, true, 0},       {nullptr, 3, true, 0},       {"'TOP-DOWN'", 4, false, 0},
      {"'top-down  '", 3, false, 0}, {"'BOTTOM-UP'", 4, true, 1}, {"'BOTTOM-UP'", 3, true, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> extra = {fitsCard("BAYERPAT", "'RGGB'")};
    if (c.roworder) extra.push_back(fitsCard("ROWORDER", c.roworder));
    // Takes the first 2 × height samples, so both heights come from one list.
    const std::vector<int16_t> data(samples.begin(), samples.begin() + 2 * c.height);
    const FrameFile file = read(imageCards(16, 2, c.height, 0, extra), bigEndian(data));
    const std::string label = c.roworder ? c.roworder : "none";
    EXPECT_EQ(file.bottomUp, c.bottomUp) << label;
    EXPECT_EQ(file.phaseX, 0) << label;
    EXPECT_EQ(file.phaseY, c.phaseY) << label << " height " << c.height;
    EXPECT_EQ(file.pattern, "rggb") << label;
    // Bottom-up frames put the first stored row at pixel row height − 1.
    const int firstStoredRow = c.bottomUp ? c.height - 1 : 0;
    // Pixel row × width 2 × 4 floats gives the red value of that row's first pixel. The signed
    // sample 1 reads as 1 / 65535.
    EXPECT_EQ(file.pixels[firstStoredRow * 2 * 4], 1 / 65535.0f) << label;
  }
}

TEST_F(FitsReaderTest, LuminanceIsTheMeanOfTheDecodedColours) {
  // Values whose three-way mean rounds: the luminance must be the RGBA image's
  // (r + g + b) / 3 to the bit, rows in the same order.
  const std::vector<float> plane = {0.1f, 0.7f, 1e-8f, 3.3f, NAN, -2.9f};
  std::vector<float> cube;
  for (int c = 0; c < 3; ++c) {
    // Each channel is scaled and offset differently, so the three values differ and their mean is
    // not trivial.
    for (const float v : plane) cube.push_back(v * (1 + 0.37f * float(c)) + 0.011f * float(c));
  }
  const std::vector<int16_t> shorts = {-32768, -1, 0, 1, 32767, 12345};
  struct Case {
    const char* what;
    std::vector<std::string> cards;
    std::string data;
  };
  const Case cases[] = {
      {"float, bottom-up", imageCards(-32, 3, 2), bigEndian(plane)},
      {"float, top-down", imageCards(-32, 2, 3, 0, {fitsCard("ROWORDER", "'TOP-DOWN'")}), bigEndian(plane)},
      {"float cube", imageCards(-32, 3, 2, 3), bigEndian(cube)},
      {"unsigned 16", imageCards(16, 3, 2, 0, {fitsCard("BZERO", "32768"), fitsCard("BSCALE", "1")}),
       bigEndian(shorts)},
      {"16-bit cube, scaled", imageCards(16, 1, 2, 3, {fitsCard("BSCALE", "3")}), bigEndian(shorts)},
      {"8 bit", imageCards(8, 2, 2), std::string("\x00\x80\xff\x10", 4)},
      {"32 bit", imageCards(32, 2, 1), bigEndian(std::vector<int32_t>{-5, 2147483647})},
  };
  for (const Case& c : cases) {
    const FrameFile file = read(c.cards, c.data);
    std::vector<float> expected;
    // The expected value adds r + g, then b, then divides by 3. The luminance reader has to use
    // the same order to match bit for bit.
    for (size_t k = 0; k < file.pixels.size(); k += 4) {
      expected.push_back((file.pixels[k] + file.pixels[k + 1] + file.pixels[k + 2]) / 3);
    }
    int32_t width = 0, height = 0;
    std::vector<float> luminance = {42};  // replaced, not appended to
    readFitsLuminance((dir_.path() / "frame.fits").string(), width, height, luminance);
    EXPECT_EQ(width, file.width) << c.what;
    EXPECT_EQ(height, file.height) << c.what;
    ASSERT_EQ(luminance.size(), expected.size()) << c.what;
    // memcmp compares the bits, so NaN pixels count as equal where a float comparison would fail.
    EXPECT_EQ(std::memcmp(luminance.data(), expected.data(), expected.size() * sizeof(float)), 0) << c.what;
  }
}

// Real files that nobody on the team wrote, against astropy's reading.
TEST(FitsRealFilesTest, PixelsMatchAstropy) {
  const std::vector<std::string> files = test::realFitsFiles();
  for (const auto& f : files) {
    REQUIRE_INPUT(std::filesystem::exists(f), f << " missing");
  }
  REQUIRE_INPUT(test::pythonHas({"astropy.io.fits", "numpy"}), "astropy missing");
  test::TempDir dir;
  // The script receives the output folder first, then the files, and writes i.f32 for the file at
  // index i.
  std::vector<std::string> args = {dir.path().string()};
  args.insert(args.end(), files.begin(), files.end());
  test::runPython(KELVO_SOURCE_DIR "/tests/fileIO/astropy_pixels.py", args);

  for (size_t i = 0; i < files.size(); ++i) {
    FrameFile file;
    readFits(files[i], file);
    std::ifstream in(dir.path() / (std::to_string(i) + ".f32"), std::ios::binary);
    // astropy's data is laid out plane by plane, each plane row by row, in stored row order.
    std::vector<float> expected(static_cast<size_t>(file.width) * file.height * file.channels);
    in.read(reinterpret_cast<char*>(expected.data()), expected.size() * sizeof(float));
    ASSERT_TRUE(in) << files[i];
    const size_t w = file.width, h = file.height;
    size_t mismatches = 0;
    for (size_t c = 0; c < static_cast<size_t>(file.channels); ++c) {
      for (size_t r = 0; r < h; ++r) {
        for (size_t x = 0; x < w; ++x) {
          const float want = expected[(c * h + r) * w + x];
          // Stored row r is pixel row h − 1 − r, because readFits flips the rows. Grey frames keep
          // their value in channel 0.
          const float got = framePixel(file, x, h - 1 - r)[file.channels == 1 ? 0 : c];
          // A value counts as a match if it is equal, one float step away, or NaN on both sides.
          const bool same = (std::isnan(want) && std::isnan(got)) || want == got ||
                            std::nextafter(want, got) == got;
          // Reports only the first three mismatches, but counts them all.
          if (!same && mismatches++ < 3) {
            ADD_FAILURE() << files[i] << " (" << x << "," << r << ") " << got << " vs " << want;
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0u) << files[i];
  }
}

TEST(FitsRealFilesTest, RefusedFiles) {
  const std::string data = "/usr/lib/python3/dist-packages/astropy/io/fits/tests/data/";
  struct Case {
    const char* name;
    const char* message;
  };
  for (const Case c : {Case{"arange.fits", "unsupported FITS NAXIS3=7"},
                       Case{"zerowidth.fits", "invalid FITS size"},
                       Case{"blank.fits", "unsupported FITS BITPIX=64"},
                       Case{"table.fits", "unsupported FITS extension 'BINTABLE' in '%s'"}}) {
    REQUIRE_INPUT(std::filesystem::exists(data + c.name), c.name << " missing");
    FrameFile file;
    std::string message = c.message;
    // The %s placeholder is replaced by the full path of the refused file.
    if (const size_t at = message.find("%s"); at != std::string::npos) {
      message.replace(at, 2, data + c.name);
    }
    EXPECT_EQ(errorOf([&] { readFits(data + c.name, file); }), message);
  }
}

}  // namespace
}  // namespace kelvo

/*
 * Checks SerFile, which opens a SER video and decodes one frame at a time into a FrameFile, and
 * readSer, which reads a file by path. Each test builds a file with serFileBytes from a SerHeader
 * and raw sample bytes, written through the fixture's write. The tests cover how each sample depth
 * scales to 0..1, the RGB, BGR and mosaic layouts, and the header checks that make opening fail.
 * The last test covers a file written over while a Sequence holds it open, which must fail by name
 * on decode until the file is opened again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileIO/sequence.h"
#include "fileIO/serFile.h"
#include "imageTestSupport.h"
#include "testData.h"

namespace kelvo {
namespace {

using test::errorOf;
using test::SerHeader;
using test::serFileBytes;

class SerTest : public ::testing::Test {
protected:
  // Each call writes a new file, f0.ser, f1.ser and so on, so a SerFile opened on an earlier one
  // is not written over.
  std::string write(const SerHeader& h, const std::vector<uint8_t>& frames) {
    const auto path = dir_.path() / ("f" + std::to_string(count_++) + ".ser");
    test::writeFileBytes(path, serFileBytes(h, frames));
    return path.string();
  }

  // Little-endian 16-bit samples.
  static std::vector<uint8_t> le16(const std::vector<uint16_t>& values) {
    std::vector<uint8_t> bytes;
    for (const uint16_t v : values) {
      // Low byte first: 0x1234 becomes 0x34, 0x12.
      bytes.push_back(static_cast<uint8_t>(v));
      bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    return bytes;
  }

  test::TempDir dir_;
  // Number of the next file write creates.
  int count_ = 0;
};

TEST_F(SerTest, MonoFramesAtEachDepth) {
  SerHeader h;
  h.frames = 2;
  // Two 2 x 2 mono 8-bit frames, with 1, 2, 3, 4 as the second.
  const std::string path8 = write(h, {0, 51, 102, 255, 1, 2, 3, 4});
  const SerFile ser(path8);
  EXPECT_EQ(ser.frameCount, 2);
  EXPECT_FALSE(ser.cfa);
  FrameFile frame;
  ser.decode(1, frame);
  EXPECT_EQ(frame.width, 2);
  EXPECT_EQ(frame.channels, 1);
  EXPECT_EQ(frame.frames, 2);
  EXPECT_FALSE(frame.bottomUp);
  EXPECT_EQ(frame.bitDepth, 0);
  // 16 floats for 4 pixels: each pixel comes out as four values, the fourth 1.0, as pixels[15]
  // shows.
  ASSERT_EQ(frame.pixels.size(), 16u);
  EXPECT_FLOAT_EQ(frame.pixels[12], 4.0f / 255.0f);  // bottom-right pixel, rows top-down
  EXPECT_FLOAT_EQ(frame.pixels[13], 4.0f / 255.0f);
  EXPECT_FLOAT_EQ(frame.pixels[15], 1.0f);
  // readSer yields the first frame: pixels[4] is its second pixel, 51/255.
  readSer(path8, frame);
  EXPECT_FLOAT_EQ(frame.pixels[4], 51.0f / 255.0f);

  // 16-bit samples are little-endian whichever way the flag is written.
  for (int flag : {0, 1}) {
    SCOPED_TRACE(flag);
    SerHeader h16;
    h16.depth = 16;
    h16.littleEndian = flag;
    // 0x34 0x12 reads as 0x1234, 0xffff reaches 1.0, and 1 0 gives 1/65535, for either flag.
    readSer(write(h16, {0x34, 0x12, 0xff, 0xff, 0, 0, 1, 0}), frame);
    EXPECT_FLOAT_EQ(frame.pixels[0], 0x1234 / 65535.0f);
    EXPECT_FLOAT_EQ(frame.pixels[4], 1.0f);
    EXPECT_FLOAT_EQ(frame.pixels[12], 1.0f / 65535.0f);
  }

  // 12-bit data in two bytes, from writers that keep the low bits and from writers
  // that shift to the top: both divided by 65535, nothing guessed from the values.
  SerHeader h12;
  // 12-bit samples still scale by 65535, so low-bit data stays dim: 4095 gives about 0.0625.
  h12.depth = 12;
  readSer(write(h12, le16({4095, 2048, 0, 1})), frame);
  EXPECT_FLOAT_EQ(frame.pixels[0], 4095 / 65535.0f);
  EXPECT_FLOAT_EQ(frame.pixels[4], 2048 / 65535.0f);
  // Shifted up by 4, 4095 becomes 65520 and 1 becomes 16.
  readSer(write(h12, le16({4095 << 4, 2048 << 4, 0, 16})), frame);
  EXPECT_FLOAT_EQ(frame.pixels[0], 65520 / 65535.0f);
  EXPECT_FLOAT_EQ(frame.pixels[12], 16 / 65535.0f);
}

TEST_F(SerTest, ColorAndMosaics) {
  FrameFile frame;
  SerHeader rgb;
  // Id 100 is a single 1 x 1 RGB pixel of 3 bytes, taken in order; the fourth value is again 1.0.
  rgb.colorId = 100;
  rgb.width = 1;
  rgb.height = 1;
  readSer(write(rgb, {10, 20, 30}), frame);
  EXPECT_EQ(frame.channels, 3);
  EXPECT_FLOAT_EQ(frame.pixels[0], 10 / 255.0f);
  EXPECT_FLOAT_EQ(frame.pixels[2], 30 / 255.0f);
  EXPECT_FLOAT_EQ(frame.pixels[3], 1.0f);

  SerHeader bgr = rgb;
  // Id 101 reverses the three samples: the last byte becomes the first channel.
  bgr.colorId = 101;
  readSer(write(bgr, {10, 20, 30}), frame);
  EXPECT_FLOAT_EQ(frame.pixels[0], 30 / 255.0f);
  EXPECT_FLOAT_EQ(frame.pixels[1], 20 / 255.0f);
  EXPECT_FLOAT_EQ(frame.pixels[2], 10 / 255.0f);

  bgr.depth = 16;
  for (int flag : {0, 1}) {
    bgr.littleEndian = flag;
    // At 16 bits in BGR order, the 65535 in the third sample lands in the first channel.
    readSer(write(bgr, le16({1000, 2000, 65535})), frame);
    EXPECT_FLOAT_EQ(frame.pixels[0], 1.0f);
    EXPECT_FLOAT_EQ(frame.pixels[1], 2000 / 65535.0f);
    EXPECT_FLOAT_EQ(frame.pixels[2], 1000 / 65535.0f);
  }

  struct Case {
    uint32_t id;
    const char* pattern;
    int phaseX, phaseY;
  };
  // Ids 8 to 11 name the four mosaic patterns; phaseX and phaseY match the column and row of 'r'
  // in each pattern.
  for (const Case& c : {Case{8, "rggb", 0, 0}, Case{9, "grbg", 1, 0}, Case{10, "gbrg", 0, 1},
                        Case{11, "bggr", 1, 1}}) {
    SCOPED_TRACE(c.pattern);
    SerHeader mosaic;
    mosaic.colorId = c.id;
    mosaic.depth = 16;
    mosaic.frames = 3;
    // Three 2 x 2 frames at 16 bits make 24 bytes, all 7, so every sample reads 0x0707.
    const SerFile ser(write(mosaic, std::vector<uint8_t>(2 * 2 * 2 * 3, 7)));
    EXPECT_TRUE(ser.cfa);
    EXPECT_EQ(ser.pattern, c.pattern);
    ser.decode(2, frame);
    EXPECT_TRUE(frame.cfa);
    EXPECT_EQ(frame.channels, 1);
    EXPECT_EQ(frame.frames, 3);
    EXPECT_EQ(frame.pattern, c.pattern);
    EXPECT_EQ(frame.phaseX, c.phaseX);
    EXPECT_EQ(frame.phaseY, c.phaseY);
    EXPECT_FLOAT_EQ(frame.pixels[0], 0x0707 / 65535.0f);
  }
}

TEST_F(SerTest, HeaderChecksAndTrailer) {
  SerHeader h;
  const std::vector<uint8_t> frame4(4, 1);
  // The error text of only constructing a SerFile, so every check below fails at opening.
  auto open = [&](const std::string& path) { return errorOf([&] { SerFile ser(path); }); };

  std::vector<uint8_t> header = serFileBytes(h);
  // A header one byte short.
  header.pop_back();
  const auto shortPath = dir_.path() / "short.ser";
  test::writeFileBytes(shortPath, header);
  EXPECT_EQ(open(shortPath.string()), "SER header is truncated");

  header = serFileBytes(h, frame4);
  // The signature's first byte is spoiled.
  header[0] = 'X';
  const auto other = dir_.path() / "other.ser";
  test::writeFileBytes(other, header);
  EXPECT_EQ(open(other.string()), "not a SER file");

  SerHeader zero = h;
  zero.frames = 0;
  // Zero frames and a negative width both count as an invalid size.
  EXPECT_EQ(open(write(zero, {})), "invalid SER size");
  SerHeader negative = h;
  negative.width = -2;
  EXPECT_EQ(open(write(negative, frame4)), "invalid SER size");

  // Depths 8, 12 and 16 are read above; 7, 17 and 32 are refused by value.
  for (int depth : {7, 17, 32}) {
    SerHeader d = h;
    d.depth = depth;
    EXPECT_EQ(open(write(d, std::vector<uint8_t>(64, 0))), "unsupported SER depth " + std::to_string(depth));
  }
  SerHeader id12 = h;
  id12.colorId = 12;
  // Just past the mosaic ids 8 to 11.
  EXPECT_EQ(open(write(id12, frame4)), "unsupported SER color id 12");

  SerHeader huge = h;
  // A frame this large is refused as too large before the data length is compared.
  huge.width = huge.height = huge.frames = 0x7fffffff;
  huge.depth = 16;
  huge.colorId = 100;
  EXPECT_EQ(open(write(huge, frame4)), "SER frame is too large");
  SerHeader many = h;
  // 65536 x 65536 at 8 bits is 4 GiB a frame: accepted as a size but far past the 4 bytes given.
  many.width = many.height = 0x10000;
  many.frames = 1000;
  EXPECT_EQ(open(write(many, frame4)), "SER frame is truncated");

  h.frames = 2;
  // Two 2 x 2 frames need 8 bytes; 7 is one short.
  EXPECT_EQ(open(write(h, std::vector<uint8_t>(7, 1))), "SER frame is truncated");
  // A timestamp trailer (8 bytes per frame) after the last frame is ignored.
  const SerFile trailed(write(h, std::vector<uint8_t>(8 + 16, 1)));
  // The count comes from the header: the 24 bytes would hold six 4-byte frames.
  EXPECT_EQ(trailed.frameCount, 2);

  FrameFile out;
  // The index is checked against frameCount at both ends.
  EXPECT_EQ(errorOf([&] { trailed.decode(-1, out); }), "SER frame -1 is out of range");
  EXPECT_EQ(errorOf([&] { trailed.decode(2, out); }), "SER frame 2 is out of range");
}

// A capture written over the file while it is open (in place, as a capture program
// records again under the same name): every frame of the file as it was opened, those
// past the end of a shorter file included, fails with the file named instead of
// faulting; the file opened again reads as it is now.
TEST_F(SerTest, AFileWrittenAgainWhileOpenYieldsNoFrame) {
  // An 8-frame capture; the cut case below keeps its first 178 bytes and 15360 more.
  const std::vector<uint8_t> original = test::serVideoBytes(8);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // written over the original
    const char* reopened;        // the failure of opening it again and reading its last frame
  };
  const Case cases[] = {
      {"shrunk to a 3-frame capture", test::serVideoBytes(3), "(no error)"},
      {"grown to 12 frames", test::serVideoBytes(12), "(no error)"},
      {"another header, the same size", test::serVideoBytes(8, 96, 32), "(no error)"},
      {"cut short in the middle of a frame",
       std::vector<uint8_t>(original.begin(), original.begin() + 178 + 64 * 48 * 5), "SER frame is truncated"},
      {"emptied", {}, "SER header is truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_.path() / "capture.ser").string();
    test::writeFileBytes(path, original);
    const Sequence sequence({path});
    ASSERT_NE(sequence.ser(), nullptr);
    // serChanged is false right after opening and true only once writeOverLater has written the
    // file over.
    EXPECT_FALSE(sequence.serChanged());
    ASSERT_TRUE(test::writeOverLater(path, c.bytes));
    EXPECT_TRUE(sequence.serChanged());
    FrameFile frame;
    // All 8 frames of the file as opened fail, even those past the end of a 3-frame rewrite, with
    // the path named.
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(errorOf([&] { sequence.ser()->decode(i, frame); }),
                "'" + path + "' changed since it was opened: open it again")
          << i;
    }
    // A fresh SerFile reads the file as it now is, and decoding its last frame checks the new
    // header against the data length.
    EXPECT_EQ(errorOf([&] {
                const SerFile again(path);
                again.decode(again.frameCount - 1, frame);
              }),
              c.reopened);
  }
}

}  // namespace
}  // namespace kelvo

/*
 * Tests the TIFF writer and reader against libtiff itself and the libtiff command-line tools.
 * writeLayout builds files tag by tag with libtiff, so reader cases can cover layouts the writer
 * never makes: separate planes, min-is-white, palette, a short strip; pattern supplies repeatable
 * sample bytes. Writer output is checked through tiffinfo's text and through tiffcpSamples, which
 * pulls the raw samples from an uncompressed copy made by tiffcp. Cases that call the tools are
 * guarded by REQUIRE_INPUT or inputAvailable on the tools being installed. Refusals and failures
 * are matched on exact error text.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/platform.h"
#include "fileIO/tiffFile.h"
#include "imageTestSupport.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

using test::errorOf;
using test::fileBytes;
using test::runCommand;

// A TIFF written directly with libtiff, with whatever tags a case needs.
struct Layout {
  // The defaults describe a 5x3 one-channel 8-bit unsigned grey image, uncompressed and
  // interleaved, one row per strip; each case changes only what it tests.
  uint32_t width = 5, height = 3;
  uint16_t channels = 1, bits = 8, format = SAMPLEFORMAT_UINT;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint32_t rowsPerStrip = 1;
  bool profile = false;
  // When false, the header claims one strip of the whole image but only 16 bytes of strip data are
  // written, so no sample data is needed.
  bool writeRows = true;
};

void writeLayout(const std::filesystem::path& path, const Layout& l, const std::vector<uint8_t>& data) {
  // An ASSERT failing inside this void helper returns only from the helper; the calling test goes
  // on with whatever file exists.
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.channels);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.format);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
  // Without rows the whole height goes into one strip, so strip 0 promises every sample of the
  // image.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.writeRows ? l.rowsPerStrip : l.height);
  std::vector<uint16_t> map(256);
  // Palette photometric needs a ColorMap: one 256-entry table per channel at 8 bits, here all zero
  // since only the refusal is tested.
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
  }
  if (l.profile) {
    // Embeds the system sRGB profile; a 16-bit integer file carrying it is what the reader flags
    // as encoded.
    const std::vector<uint8_t>& p = systemSrgbProfile();
    TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(p.size()), p.data());
  }
  // Bits round up to whole bytes: a 5-pixel row of one 12-bit channel is 60 bits, so 8 bytes, with
  // sampleBytes 2.
  const size_t sampleBytes = (l.bits + 7) / 8;
  const size_t rowBytes = (static_cast<size_t>(l.width) * l.channels * l.bits + 7) / 8;
  if (!l.writeRows) {
    // One short strip where the header promises the whole image.
    uint8_t strip[16] = {};
    TIFFWriteRawStrip(t, 0, strip, sizeof strip);
  } else if (l.planar == PLANARCONFIG_CONTIG) {
    // Each row is copied out because TIFFWriteScanline takes a non-const buffer while data is
    // const.
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < l.height; ++y) {
      std::memcpy(row.data(), data.data() + y * rowBytes, rowBytes);
      ASSERT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
    }
  } else {
    // Each pass of the plane loop writes one channel, gathered from the interleaved input: for
    // 16-bit RGB, pixel x=2 of plane 1 sits at byte (2*3+1)*2 = 14 of its row.
    std::vector<uint8_t> row(l.width * sampleBytes);
    for (uint16_t plane = 0; plane < l.channels; ++plane) {
      for (uint32_t y = 0; y < l.height; ++y) {
        for (uint32_t x = 0; x < l.width; ++x) {
          std::memcpy(&row[x * sampleBytes], &data[y * rowBytes + (x * l.channels + plane) * sampleBytes],
                      sampleBytes);
        }
        ASSERT_GE(TIFFWriteScanline(t, row.data(), y, plane), 0);
      }
    }
  }
  // Closing writes the directory; the file is incomplete until then.
  TIFFClose(t);
}

std::vector<uint8_t> pattern(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> data(bytes);
  // Multiplies the index by an odd constant, adds the seed and keeps bits 11 to 18, giving varied
  // but repeatable bytes: for seed 0, byte 1 is 2654435761>>11 = 1296111, whose low byte is 239.
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>((i * 2654435761u + seed) >> 11);
  return data;
}

// The samples of a file as libtiff's tiffcp decodes it: an uncompressed single-strip
// copy, read through its StripOffsets entry.
std::vector<uint8_t> tiffcpSamples(const std::filesystem::path& file, size_t bytes) {
  // -c none drops compression and -r 100000 asks for more rows per strip than any test image has,
  // so the copy holds all samples in one contiguous strip.
  const auto plain = file.string() + ".plain.tif";
  EXPECT_TRUE(runCommand("tiffcp -c none -r 100000 '" + file.string() + "' '" + plain + "' 2>/dev/null"));
  const std::vector<uint8_t> t = fileBytes(plain);
  // Little-endian readers; the check on t[0] below guards that the copy is in II byte order.
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(t[at] | t[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  EXPECT_EQ(t[0], 'I');
  // Bytes 4 to 7 hold the offset of the first directory, which starts with a 2-byte entry count
  // followed by 12-byte entries.
  const size_t ifd = u32(4);
  for (uint32_t i = 0; i < u16(ifd); ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) == TIFFTAG_STRIPOFFSETS) {
      // With one strip, StripOffsets has a single value, stored in the entry's value field at byte
      // 8 instead of in a separate list.
      const size_t offset = u32(entry + 8);
      return std::vector<uint8_t>(t.begin() + offset, t.begin() + offset + bytes);
    }
  }
  // Empty when no StripOffsets entry exists, which makes the caller's comparison fail.
  return {};
}

TEST(TiffWriter, ReadBackByLibtiffTools) {
  REQUIRE_INPUT(test::haveTool("tiffinfo") && test::haveTool("tiffcp"), "libtiff-tools missing");
  test::TempDir dir;
  struct Case {
    int channels, bits;
    bool profile;
  };
  // The profile column is what tiffinfo must report: present for every integer case, absent for
  // float.
  const Case cases[] = {{3, 16, true}, {1, 32, false}, {4, 8, true}, {1, 16, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits");
    const int width = 37, height = 29;
    // 37*29 pixels times channels times bytes per sample, e.g. 3 channels of 16 bits give 6438
    // bytes.
    const size_t bytes = static_cast<size_t>(width) * height * c.channels * c.bits / 8;
    std::vector<uint8_t> pixels = pattern(bytes, c.bits);
    // Float files get real float values, i*0.37-100, instead of hashed bytes.
    if (c.bits == 32) {
      auto* f = reinterpret_cast<float*>(pixels.data());
      for (size_t i = 0; i < bytes / 4; ++i) f[i] = static_cast<float>(i) * 0.37f - 100.0f;
    }
    const auto path = dir.path() / ("w" + std::to_string(c.channels) + "_" + std::to_string(c.bits) + ".tif");
    std::vector<float> progress;
    writeTiff(path.string(), width, height, c.channels, c.bits, pixels.data(),
              [](float f, void* user) { static_cast<std::vector<float>*>(user)->push_back(f); },
              &progress);
    // One progress report per row: 29 reports, the first 1/29 and the last exactly 1.
    ASSERT_EQ(progress.size(), static_cast<size_t>(height));
    EXPECT_EQ(progress.front(), 1.0f / height);
    EXPECT_EQ(progress.back(), 1.0f);

    std::string info;
    ASSERT_TRUE(runCommand("tiffinfo '" + path.string() + "' 2>&1", &info));
    // The writer uses LZW, and the sample format follows the bit depth: floating point at 32 bits,
    // unsigned integer otherwise.
    EXPECT_NE(info.find("Compression Scheme: LZW"), std::string::npos) << info;
    EXPECT_NE(info.find("Bits/Sample: " + std::to_string(c.bits)), std::string::npos) << info;
    EXPECT_NE(info.find(c.bits == 32 ? "IEEE floating point" : "unsigned integer"), std::string::npos)
        << info;
    const std::string icc = "ICC Profile: <present>, " + std::to_string(systemSrgbProfile().size()) + " bytes";
    EXPECT_EQ(info.find(icc) != std::string::npos, c.profile) << info;
    // The samples after tiffcp decodes the LZW strips must equal the input byte for byte.
    EXPECT_TRUE(tiffcpSamples(path, bytes) == pixels);

    FrameFile frame;
    readTiff(path.string(), frame);
    EXPECT_EQ(frame.width, width);
    EXPECT_EQ(frame.channels, c.channels);
    EXPECT_EQ(frame.bitDepth, c.bits);
    // Only float files come back not encoded, both from readTiff and from the standalone probe.
    EXPECT_EQ(frame.encoded, c.bits != 32);
    EXPECT_EQ(tiffFileIsEncoded(path.string()), c.bits != 32);
    EXPECT_TRUE(frame.samples == pixels);
  }
}

TEST(TiffReader, LayoutsAndConversions) {
  REQUIRE_INPUT(test::haveTool("tiffcp"), "libtiff-tools missing");
  test::TempDir dir;
  const int width = 33, height = 21;
  // 33x21 RGB at 16 bits: 4158 bytes.
  const std::vector<uint8_t> pixels = pattern(static_cast<size_t>(width) * height * 3 * 2, 5);
  const auto contig = dir.path() / "contig.tif";
  writeTiff(contig.string(), width, height, 3, 16, pixels.data(), nullptr, nullptr);

  // Separate planes read like the interleaved twin (LZW strips of several rows).
  const auto separate = dir.path() / "separate.tif";
  Layout planes;
  planes.width = width;
  planes.height = height;
  planes.channels = 3;
  planes.bits = 16;
  planes.photometric = PHOTOMETRIC_RGB;
  planes.compression = COMPRESSION_LZW;
  planes.planar = PLANARCONFIG_SEPARATE;
  // 21 rows in strips of 8 give strips of 8, 8 and 5 rows per plane, so the reader must handle a
  // short final strip.
  planes.rowsPerStrip = 8;
  writeLayout(separate, planes, pixels);
  FrameFile a, b;
  readTiff(contig.string(), a);
  readTiff(separate.string(), b);
  EXPECT_TRUE(a.samples == b.samples);
  // Matching the input too rules out both reads being wrong in the same way.
  EXPECT_TRUE(b.samples == pixels);

  // One-channel min-is-white is inverted at 8 and 16 bits.
  for (uint16_t bits : {8, 16}) {
    Layout l;
    l.bits = bits;
    l.photometric = PHOTOMETRIC_MINISWHITE;
    // 5x3 one-channel samples: 15 bytes at 8 bits, 30 at 16.
    const std::vector<uint8_t> grey = pattern(l.width * l.height * bits / 8, bits);
    const auto path = dir.path() / "white.tif";
    writeLayout(path, l, grey);
    FrameFile frame;
    readTiff(path.string(), frame);
    for (size_t i = 0; i < grey.size(); ++i) {
      if (bits == 8) {
        ASSERT_EQ(frame.samples[i], 255 - grey[i]);
      } else if (i % 2 == 0) {
        uint16_t in, out;
        std::memcpy(&in, &grey[i], 2);
        std::memcpy(&out, &frame.samples[i], 2);
        ASSERT_EQ(out, 65535 - in);
      }
    }
  }

  // JPEG-compressed color is stored as YCbCr and read back as RGB.
  const std::vector<uint8_t> smooth = [&] {
    std::vector<uint8_t> v(static_cast<size_t>(width) * height * 3);
    // A ramp per channel, 60 plus 40 per channel plus the column, so JPEG loses little; the
    // largest value is 60+80+32 = 172, so nothing wraps.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(60 + (i % 3) * 40 + (i / 3 % width));
    return v;
  }();
  const auto rgb8 = dir.path() / "rgb8.tif";
  writeTiff(rgb8.string(), width, height, 3, 8, smooth.data(), nullptr, nullptr);
  const auto jpeg = dir.path() / "jpeg.tif";
  // jpeg:95 asks for quality 95; tiffinfo must then report the color stored as YCbCr.
  ASSERT_TRUE(runCommand("tiffcp -c jpeg:95 '" + rgb8.string() + "' '" + jpeg.string() + "'"));
  std::string info;
  runCommand("tiffinfo '" + jpeg.string() + "' 2>&1", &info);
  EXPECT_NE(info.find("YCbCr"), std::string::npos) << info;
  FrameFile frame;
  readTiff(jpeg.string(), frame);
  ASSERT_EQ(frame.samples.size(), smooth.size());
  double error = 0;
  for (size_t i = 0; i < smooth.size(); ++i) error += std::abs(frame.samples[i] - smooth[i]);
  // JPEG is lossy, so the mean absolute difference per sample must stay under 3 levels.
  EXPECT_LT(error / smooth.size(), 3.0);
}

TEST(TiffReader, EncodedFlag) {
  test::TempDir dir;
  Layout l;
  l.bits = 16;
  const std::vector<uint8_t> data = pattern(l.width * l.height * 2, 1);
  const auto plain = dir.path() / "plain16.tif";
  writeLayout(plain, l, data);
  // Without a profile a 16-bit integer file is not encoded; adding the profile flips that, and
  // 8-bit files are encoded even without one.
  EXPECT_FALSE(tiffFileIsEncoded(plain.string()));
  FrameFile frame;
  readTiff(plain.string(), frame);
  EXPECT_FALSE(frame.encoded);

  l.profile = true;
  const auto tagged = dir.path() / "tagged16.tif";
  writeLayout(tagged, l, data);
  EXPECT_TRUE(tiffFileIsEncoded(tagged.string()));
  readTiff(tagged.string(), frame);
  EXPECT_TRUE(frame.encoded);

  Layout eight;
  const auto path8 = dir.path() / "plain8.tif";
  writeLayout(path8, eight, pattern(eight.width * eight.height, 2));
  EXPECT_TRUE(tiffFileIsEncoded(path8.string()));

  // A missing file and a file that is not TIFF both come back as not encoded instead of throwing.
  EXPECT_FALSE(tiffFileIsEncoded((dir.path() / "missing.tif").string()));
  const auto text = dir.path() / "text.tif";
  test::writeFileBytes(text, {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
  EXPECT_FALSE(tiffFileIsEncoded(text.string()));
}

TEST(TiffReader, Refusals) {
  test::TempDir dir;
  const auto path = dir.path() / "case.tif";
  struct Case {
    const char* name;
    Layout layout;
    const char* error;
  };
  // Builds a default Layout and lets each case change a few fields.
  auto layout = [](auto change) {
    Layout l;
    change(l);
    return l;
  };
  const Case cases[] = {
      {"float min-is-white", layout([](Layout& l) {
         l.bits = 32;
         l.format = SAMPLEFORMAT_IEEEFP;
         l.photometric = PHOTOMETRIC_MINISWHITE;
       }),
       "TIFF MINISWHITE is not supported for float"},
      {"32-bit integers", layout([](Layout& l) { l.bits = 32; }), "TIFF 32-bit samples must be float"},
      {"12 bits", layout([](Layout& l) { l.bits = 12; }), "unsupported TIFF bit depth 12"},
      {"2 channels", layout([](Layout& l) { l.channels = 2; }), "unsupported TIFF channels 2"},
      {"signed 16", layout([](Layout& l) {
         l.bits = 16;
         // The messages carry raw tag values: SAMPLEFORMAT_INT is 2, PHOTOMETRIC_PALETTE 3 and
         // PHOTOMETRIC_SEPARATED 5.
         l.format = SAMPLEFORMAT_INT;
       }),
       "unsupported TIFF sample format 2"},
      {"palette", layout([](Layout& l) { l.photometric = PHOTOMETRIC_PALETTE; }),
       "unsupported TIFF photometric 3"},
      {"CMYK", layout([](Layout& l) {
         l.channels = 4;
         l.photometric = PHOTOMETRIC_SEPARATED;
       }),
       "unsupported TIFF photometric 5"},
      {"huge", layout([](Layout& l) {
         // Ten billion pixels are refused from the header alone, while only a 16-byte strip
         // exists.
         l.width = 100000;
         l.height = 100000;
         l.writeRows = false;
       }),
       "TIFF image 100000x100000 is too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout& l = c.layout;
    // Sample bytes are width*height*channels whole bytes per sample, or none when rows are not
    // written.
    writeLayout(path, l, pattern(l.writeRows ? l.width * l.height * l.channels * ((l.bits + 7) / 8) : 0, 3));
    FrameFile frame;
    // A sentinel width: a refused read must leave the frame as it was.
    frame.width = 9;
    EXPECT_EQ(errorOf([&] { readTiff(path.string(), frame); }), c.error);
    EXPECT_EQ(frame.width, 9);
  }

  // Only this part needs tiffcp; -t -w 16 -l 16 retiles the 40x40 image into 16x16 tiles, which
  // the reader refuses.
  if (test::inputAvailable(test::haveTool("tiffcp"), "tiffcp")) {
    Layout l;
    l.width = 40;
    l.height = 40;
    writeLayout(path, l, pattern(40 * 40, 4));
    const auto tiled = dir.path() / "tiled.tif";
    ASSERT_TRUE(runCommand("tiffcp -t -w 16 -l 16 '" + path.string() + "' '" + tiled.string() + "'"));
    FrameFile frame;
    EXPECT_EQ(errorOf([&] { readTiff(tiled.string(), frame); }), "tiled TIFF is not supported");
  }

  // LZW data cut short.
  const int width = 64, height = 64;
  // 64x64 16-bit grey: 8192 bytes.
  const std::vector<uint8_t> noise = pattern(width * height * 2, 9);
  const auto whole = dir.path() / "whole.tif";
  writeTiff(whole.string(), width, height, 1, 16, noise.data(), nullptr, nullptr);
  std::vector<uint8_t> bytes = fileBytes(whole);
  // The directory follows the strips; keep it and zero the strip data behind the first rows.
  const auto damaged = dir.path() / "damaged.tif";
  // Only the span from byte 100 to half the file becomes 0xff, so the header and the file's tail
  // stay intact while the LZW codes are garbled.
  for (size_t i = 100; i < bytes.size() / 2; ++i) bytes[i] = 0xff;
  test::writeFileBytes(damaged, bytes);
  FrameFile frame;
  EXPECT_EQ(errorOf([&] { readTiff(damaged.string(), frame); }), "TIFFReadScanline failed");

  const std::string missing = (dir.path() / "missing.tif").string();
  // A missing file fails at open, with the path in the message.
  EXPECT_EQ(errorOf([&] { readTiff(missing, frame); }), "failed to open '" + missing + "'");
}

TEST(TiffWriter, Failures) {
  const std::vector<uint8_t> pixels(4 * 4 * 4 * 4, 1);
  // A zero height is invalid; these three refusals come before any file is created, as the exists
  // check below shows.
  EXPECT_EQ(errorOf([&] { writeTiff("/tmp/never.tif", 4, 0, 1, 8, pixels.data(), nullptr, nullptr); }),
            "invalid TIFF image");
  EXPECT_EQ(errorOf([&] { writeTiff("/tmp/never.tif", 4, 4, 2, 8, pixels.data(), nullptr, nullptr); }),
            "unsupported TIFF channels 2");
  EXPECT_EQ(errorOf([&] { writeTiff("/tmp/never.tif", 4, 4, 1, 12, pixels.data(), nullptr, nullptr); }),
            "unsupported TIFF bit depth 12");
  EXPECT_FALSE(std::filesystem::exists("/tmp/never.tif"));
  const std::string blocked = "/nonexistent-folder/x.tif";
  // The message appends the system's text for the failing error, here a missing folder.
  EXPECT_EQ(errorOf([&] { writeTiff(blocked, 4, 4, 1, 8, pixels.data(), nullptr, nullptr); }),
            "failed to write '" + blocked + "': No such file or directory");
  // /dev/full accepts the open but fails writes with no space left; the case runs only where the
  // device exists.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(errorOf([&] { writeTiff("/dev/full", 4, 4, 1, 8, pixels.data(), nullptr, nullptr); }),
              "failed to write '/dev/full': No space left on device");
  }
}

}  // namespace
}  // namespace kelvo

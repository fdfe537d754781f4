/*
 * Tests the PNG reader and writer against PngSuite images and against pypng, run through a Python
 * script. The script returns its decodes as files with a small binary header, matched to the
 * inputs by index. The tests check the expansion of low bit depths, palettes and transparency,
 * that corrupted files and hand-built broken input fail with a fixed message and leave a FrameFile
 * as it was, and the FrameFile fields readPng sets. They also cover round trips at 8 and 16 bits
 * with and without an ICC profile, the progress reports and the write errors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/platform.h"
#include "fileIO/pngFile.h"
#include "imageTestSupport.h"
#include "python.h"
#include "requireInput.h"
#include "testData.h"

namespace kelvo {
namespace {

using test::errorOf;
using test::fileBytes;
using test::writeFileBytes;

std::filesystem::path pngSuite() {
  return test::testDataDir() / "libsixel-examples/usr/share/doc/libsixel-examples/examples/images/pngsuite";
}

std::vector<std::filesystem::path> suiteFiles(const char* folder) {
  std::vector<std::filesystem::path> files;
  const auto dir = pngSuite() / folder;
  // A missing folder gives an empty list, which the tests' size checks treat as PngSuite missing.
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  // directory_iterator gives no fixed order; sorting keeps files and failure traces in the same
  // order on every run.
  std::sort(files.begin(), files.end());
  return files;
}

struct Reference {
  int width, height, channels, bitDepth;
  std::vector<uint8_t> samples;
  std::vector<uint8_t> icc;
};

// pypng's decoding of every file, expanded as the reader expands.
std::vector<Reference> pypngReference(const std::vector<std::filesystem::path>& files,
                                      const test::TempDir& dir) {
  std::vector<std::string> args = {dir.path().string()};
  for (const auto& f : files) args.push_back(f.string());
  // The script receives the output folder, then each file; for file i it writes i.bin and i.icc
  // into that folder.
  test::runPython(KELVO_SOURCE_DIR "/tests/fileIO/pypng_pixels.py", args);
  std::vector<Reference> refs;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::vector<uint8_t> bytes = fileBytes(dir.path() / (std::to_string(i) + ".bin"));
    Reference r;
    // Each .bin starts with four 32-bit ints (width, height, channels and bit depth) in host byte
    // order, followed by the decoded samples.
    int32_t header[4];
    std::memcpy(header, bytes.data(), sizeof header);
    r.width = header[0];
    r.height = header[1];
    r.channels = header[2];
    r.bitDepth = header[3];
    r.samples.assign(bytes.begin() + sizeof header, bytes.end());
    r.icc = fileBytes(dir.path() / (std::to_string(i) + ".icc"));
    refs.push_back(std::move(r));
  }
  return refs;
}

bool referenceAvailable() { return test::pythonHas({"png", "PIL"}); }

TEST(PngReader, SuiteMatchesPypng) {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"basic", "interlacing", "transparency"}) {
    const auto found = suiteFiles(folder);
    files.insert(files.end(), found.begin(), found.end());
  }
  // Fewer than 40 files across the three folders counts as PngSuite missing.
  REQUIRE_INPUT(files.size() >= 40, "PngSuite missing");
  REQUIRE_INPUT(referenceAvailable(), "pypng missing");
  test::TempDir dir;
  const std::vector<Reference> refs = pypngReference(files, dir);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    const PngImage image = readPNG(files[i].string());
    EXPECT_EQ(image.width, refs[i].width);
    EXPECT_EQ(image.height, refs[i].height);
    EXPECT_EQ(image.channels, refs[i].channels);
    EXPECT_EQ(image.bitDepth, refs[i].bitDepth);
    // The samples must match the reference byte for byte.
    EXPECT_TRUE(image.pixels == refs[i].samples);
  }
}

TEST(PngReader, Expansions) {
  REQUIRE_INPUT(!suiteFiles("basic").empty(), "PngSuite missing");
  struct Case {
    const char* file;
    int channels, bitDepth;
  };
  // One-bit and four-bit gray come back as 8-bit samples, and the palette file as 3 channels. The
  // files from the transparency folder gain an alpha channel (3 to 4, 1 to 2), and 16-bit files
  // keep 16 bits.
  const Case cases[] = {
      {"basic/basn0g01.png", 1, 8},        {"basic/basn0g04.png", 1, 8},
      {"basic/basn3p08.png", 3, 8},        {"transparency/tbbn3p08.png", 4, 8},
      {"transparency/tbbn0g04.png", 2, 8}, {"basic/basn2c16.png", 3, 16},
      {"transparency/tbbn2c16.png", 4, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const PngImage image = readPNG((pngSuite() / c.file).string());
    EXPECT_EQ(image.channels, c.channels);
    EXPECT_EQ(image.bitDepth, c.bitDepth);
  }
  // Interlaced files decode to the pixels of their non-interlaced twins.
  for (const char* name : {"0g01", "0g16", "2c08", "3p04", "4a16", "6a08"}) {
    SCOPED_TRACE(name);
    const PngImage plain = readPNG((pngSuite() / "basic" / (std::string("basn") + name + ".png")).string());
    const PngImage laced =
        readPNG((pngSuite() / "interlacing" / (std::string("basi") + name + ".png")).string());
    EXPECT_TRUE(plain.pixels == laced.pixels);
  }
}

TEST(PngReader, EveryCorruptedFileFailsCleanly) {
  const auto files = suiteFiles("corrupted");
  REQUIRE_INPUT(!files.empty(), "PngSuite missing");
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    // The PngImage reader and the FrameFile reader both report the same message.
    EXPECT_EQ(errorOf([&] { readPNG(f.string()); }), "PNG reading failed");
    FrameFile frame;
    frame.width = 7;
    EXPECT_EQ(errorOf([&] { readPng(f.string(), frame); }), "PNG reading failed");
    EXPECT_EQ(frame.width, 7);  // untouched on failure
  }
}

// A chunk with its length and CRC.
void appendChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  // Writes a 32-bit value most significant byte first, the order PNG uses for lengths and CRCs.
  auto be32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  };
  be32(static_cast<uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so it starts here.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uint32_t crc = 0xffffffffu;
  for (size_t i = start; i < out.size(); ++i) {
    crc ^= out[i];
    // Bitwise CRC-32: 0u - (crc & 1) is all ones when the low bit is set, so the polynomial is
    // XORed in only then. The register starts and ends inverted.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  be32(crc ^ 0xffffffffu);
}

TEST(PngReader, Failures) {
  // A null pointer with a nonzero size and a zero size both count as empty input.
  EXPECT_EQ(errorOf([] { readPNG(nullptr, 10); }), "PNG: empty input");
  const uint8_t byte = 0;
  EXPECT_EQ(errorOf([&] { readPNG(&byte, 0); }), "PNG: empty input");
  test::TempDir dir;
  const auto empty = dir.path() / "empty.png";
  writeFileBytes(empty, {});
  EXPECT_EQ(errorOf([&] { readPNG(empty.string()); }), "PNG: empty input");
  const std::string missing = (dir.path() / "missing.png").string();
  EXPECT_EQ(errorOf([&] { readPNG(missing); }), "failed to open file '" + missing + "'");
  // A folder opens, and seeking to its end gives no size of any meaning.
  const auto folder = dir.path() / "folder.png";
  std::filesystem::create_directory(folder);
  EXPECT_EQ(errorOf([&] { readPNG(folder.string()); }),
            "failed to read file '" + folder.string() + "'");

  // Cut in the middle of the image data.
  std::vector<uint8_t> image(64 * 64 * 3);
  // The samples vary from byte to byte, so the compressed data is not trivially short.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 64);
  const auto whole = dir.path() / "whole.png";
  writePNG(whole.string(), 64, 64, 3, 8, image.data(), nullptr, 0, nullptr, nullptr);
  std::vector<uint8_t> bytes = fileBytes(whole);
  // Keeping half of the file cuts into its image data.
  bytes.resize(bytes.size() / 2);
  EXPECT_EQ(errorOf([&] { readPNG(bytes.data(), bytes.size()); }), "PNG reading failed");

  // A header asking for 10^10 pixels in a 60-byte file is refused before allocating.
  std::vector<uint8_t> huge = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // IHDR asks for 100000 x 100000 pixels at bit depth 8. A tiny IDAT and an IEND complete the
  // file's structure.
  appendChunk(huge, "IHDR", {0, 1, 0x86, 0xa0, 0, 1, 0x86, 0xa0, 8, 0, 0, 0, 0});
  appendChunk(huge, "IDAT", {0x78, 0x9c, 0x03, 0, 0, 0, 0, 1});
  appendChunk(huge, "IEND", {});
  EXPECT_EQ(errorOf([&] { readPNG(huge.data(), huge.size()); }),
            "PNG image 100000x100000 is too large");
}

TEST(PngReader, FrameRecord) {
  REQUIRE_INPUT(!suiteFiles("basic").empty(), "PngSuite missing");
  FrameFile frame;
  // Preset floats show that readPng clears pixels and keeps the file's encoded samples instead.
  frame.pixels.assign(8, 1.0f);
  readPng((pngSuite() / "basic/basn6a16.png").string(), frame);
  EXPECT_EQ(frame.width, 32);
  EXPECT_EQ(frame.height, 32);
  EXPECT_EQ(frame.channels, 4);
  EXPECT_EQ(frame.bitDepth, 16);
  EXPECT_TRUE(frame.encoded);
  EXPECT_FALSE(frame.cfa);
  EXPECT_FALSE(frame.bottomUp);
  EXPECT_TRUE(frame.pixels.empty());
  // 32 x 32 pixels x 4 channels x 2 bytes = 8192 bytes.
  EXPECT_EQ(frame.samples.size(), 32u * 32 * 4 * 2);
}

void recordProgress(float fraction, void* user) {
  static_cast<std::vector<float>*>(user)->push_back(fraction);
}

TEST(PngWriter, RoundTripsThroughPypng) {
  REQUIRE_INPUT(referenceAvailable(), "pypng missing");
  test::TempDir dir;
  const std::vector<uint8_t>& profile = systemSrgbProfile();
  std::vector<std::filesystem::path> files;
  std::vector<std::vector<uint8_t>> written;
  for (int depth : {8, 16}) {
    for (int channels = 1; channels <= 4; ++channels) {
      const int width = 13, height = 5;
      // For 16-bit RGB this is 13 x 5 x 3 x 2 = 390 bytes.
      std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels * depth / 8);
      // Adding the depth to the pattern makes the 8-bit and 16-bit files differ.
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + depth);
      const auto path = dir.path() / ("w" + std::to_string(depth) + "_" + std::to_string(channels) + ".png");
      // Only 3-channel images get the sRGB profile, so the checks cover both an embedded profile
      // and its absence.
      writePNG(path.string(), width, height, channels, depth, pixels.data(),
               channels == 3 ? profile.data() : nullptr, channels == 3 ? profile.size() : 0,
               nullptr, nullptr);
      files.push_back(path);
      written.push_back(pixels);
      const PngImage back = readPNG(path.string());
      EXPECT_EQ(back.channels, channels);
      EXPECT_EQ(back.bitDepth, depth);
      // 16-bit samples are compared as raw bytes, so readPNG must return them in the byte order
      // writePNG takes them.
      EXPECT_TRUE(back.pixels == pixels) << depth << " bits, " << channels << " channels";
    }
  }
  test::TempDir refDir;
  const std::vector<Reference> refs = pypngReference(files, refDir);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    EXPECT_EQ(refs[i].width, 13);
    EXPECT_EQ(refs[i].height, 5);
    EXPECT_TRUE(refs[i].samples == written[i]);
    const bool withProfile = refs[i].channels == 3;
    // pypng must find the profile only in the 3-channel files, byte for byte.
    EXPECT_TRUE(refs[i].icc == (withProfile ? profile : std::vector<uint8_t>()));
  }
}

TEST(PngWriter, ProgressAndFailures) {
  test::TempDir dir;
  const std::vector<uint8_t> pixels(4 * 4 * 2, 9);
  std::vector<float> progress;
  writePNG((dir.path() / "p.png").string(), 4, 4, 1, 16, pixels.data(), nullptr, 0,
           recordProgress, &progress);
  // The 4-row 16-bit image reports in steps of 1/16 up to 0.25, then in four steps of 0.1875 up to
  // 1. The 2-row 8-bit image below reports only 0.5 and 1.
  EXPECT_EQ(progress, (std::vector<float>{0.0625f, 0.125f, 0.1875f, 0.25f, 0.4375f, 0.625f,
                                          0.8125f, 1.0f}));
  progress.clear();
  writePNG((dir.path() / "q.png").string(), 2, 2, 1, 8, pixels.data(), nullptr, 0, recordProgress,
           &progress);
  EXPECT_EQ(progress, (std::vector<float>{0.5f, 1.0f}));

  const auto five = dir.path() / "five.png";
  EXPECT_EQ(errorOf([&] {
              writePNG(five.string(), 2, 2, 5, 8, pixels.data(), nullptr, 0, nullptr, nullptr);
            }),
            "unsupported number of channels: 5");
  // The channel count is refused before the file is created.
  EXPECT_FALSE(std::filesystem::exists(five));
  EXPECT_EQ(errorOf([&] {
              writePNG(five.string(), 2, 2, 1, 4, pixels.data(), nullptr, 0, nullptr, nullptr);
            }),
            "unsupported PNG bit depth 4");
  // So is the bit depth: no file exists afterwards.
  EXPECT_FALSE(std::filesystem::exists(five));
  // Unlike writeFits, writePNG does not create missing parent folders, so creating the file fails
  // with ENOENT.
  const std::string blocked = (dir.path() / "no/such/folder/x.png").string();
  EXPECT_EQ(errorOf([&] {
              writePNG(blocked, 2, 2, 1, 8, pixels.data(), nullptr, 0, nullptr, nullptr);
            }),
            "failed to create file '" + blocked + "': No such file or directory");
  // A full disk names the file and the cause, whether it shows up when the buffered
  // end is flushed or part-way through the rows.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(errorOf([&] {
                writePNG("/dev/full", 2, 2, 1, 8, pixels.data(), nullptr, 0, nullptr, nullptr);
              }),
              "failed to write '/dev/full': No space left on device");
    // 256 x 256 x 3 x 2 = 393216 bytes of samples, against 4 bytes for the 2 x 2 image above.
    const std::vector<uint8_t> large(256 * 256 * 3 * 2, 0x5a);
    EXPECT_EQ(errorOf([&] {
                writePNG("/dev/full", 256, 256, 3, 16, large.data(), nullptr, 0, nullptr, nullptr);
              }),
              "failed to write '/dev/full': No space left on device");
  }
}

}  // namespace
}  // namespace kelvo

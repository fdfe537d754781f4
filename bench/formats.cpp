// Host frame readers beside the libraries' bare loops, in one binary:
// - readTiff of a 24-megapixel 16-bit RGB TIFF (LZW as the export writes it, and
//   uncompressed) beside libtiff's TIFFReadScanline loop into one reused buffer;
//   the "IntoImage" peer stores the rows into a fresh image as a reader must.
// - readRaw of the Canon CR2 beside LibRaw's open_file and unpack alone; filling
//   the 4-channel float record (16 bytes per photosite) is most of the difference.
// - SerFile::decode of every frame of a SER video from the page cache: a deep-sky
//   camera's 16-bit mosaic (4144x2822) and a planetary camera's 8-bit RGB (1936x1096).
#include <benchmark/benchmark.h>
#include <libraw/libraw.h>
#include <tiffio.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchLog.h"
#include "common/largeBuffer.h"
#include "fileIO/rawFile.h"
#include "fileIO/serFile.h"
#include "fileIO/tiffFile.h"
#include "imageTestSupport.h"

namespace {

// Every TIFF case shares these sizes, so setTiffBytes counts 6000 * 4000 * 3 samples at 2 bytes
// each, or 144,000,000 bytes per iteration.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kChannels = 3;

// A smooth gradient with a few bits of noise, like a photograph.
std::vector<uint16_t> frameSamples() {
  // The samples are interleaved with the channel varying fastest, so index i is (y * kWidth + x) *
  // 3 + c. This matches the contiguous RGB rows written below.
  std::vector<uint16_t> samples(static_cast<size_t>(kWidth) * kHeight * kChannels);
  uint32_t state = 12345;
  size_t i = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < kChannels; ++c, ++i) {
        state = state * 1664525u + 1013904223u;
        // Each sample is a gradient plus the top 6 bits of the generator state (0 to 63), and the
        // cast wraps the sum modulo 65536. For example, x=5999, y=3999, c=2 gives 41993 + 19995 +
        // 6000 = 67988, which wraps to 2452 plus the noise.
        samples[i] = static_cast<uint16_t>(x * 7 + y * 5 + c * 3000 + (state >> 26));
      }
    }
  }
  return samples;
}

const std::string& tiffPath(bool lzw) {
  // The lambda runs once, on the first call from either benchmark, and writes both files. Index 0
  // is the uncompressed file and index 1 the LZW one.
  static const std::array<std::string, 2> paths = [] {
    kelvo::bench::logErrorsOnly();
    const std::vector<uint16_t> samples = frameSamples();
    const auto dir = std::filesystem::temp_directory_path();
    const std::string compressed = (dir / "kelvo-bench-24mp-lzw.tif").string();
    kelvo::writeTiff(compressed, kWidth, kHeight, kChannels, 16, samples.data(), nullptr, nullptr);
    const std::string plain = (dir / "kelvo-bench-24mp-plain.tif").string();
    // libtiff writes this file directly with no TIFFTAG_COMPRESSION set, so its default of no
    // compression applies.
    TIFF* t = TIFFOpen(plain.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(kWidth));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(kHeight));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(kChannels));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(16));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, static_cast<uint16_t>(PHOTOMETRIC_RGB));
    // Passing 0 lets libtiff choose the rows per strip for this scanline width.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    const size_t rowBytes = static_cast<size_t>(kWidth) * kChannels * 2;
    std::vector<uint8_t> row(rowBytes);
    for (int y = 0; y < kHeight; ++y) {
      // Each row is 6000 * 3 * 2 = 36,000 bytes. y * rowBytes is computed in size_t because
      // rowBytes is size_t.
      std::memcpy(row.data(), reinterpret_cast<const uint8_t*>(samples.data()) + y * rowBytes, rowBytes);
      TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
    }
    TIFFClose(t);
    // The order, uncompressed first, is what the lzw ? 1 : 0 index below relies on.
    return std::array<std::string, 2>{plain, compressed};
  }();
  return paths[lzw ? 1 : 0];
}

void setTiffBytes(benchmark::State& state) {
  // This counts decoded sample bytes rather than file bytes, so the rates for LZW and uncompressed
  // files can be compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * kChannels * 2);
}

void ReadTiff(benchmark::State& state) {
  // The benchmark argument picks the file: 1 for LZW, 0 for uncompressed, registered in that order
  // below.
  const std::string& path = tiffPath(state.range(0) != 0);
  for (auto _ : state) {
    // A new FrameFile each iteration means every read also pays for fresh output memory.
    kelvo::FrameFile file;
    kelvo::readTiff(path, file);
    benchmark::DoNotOptimize(file.samples.data());
  }
  setTiffBytes(state);
}

void LibtiffScanlines(benchmark::State& state) {
  const std::string& path = tiffPath(state.range(0) != 0);
  for (auto _ : state) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    uint32_t height = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    // A single line buffer is sized by libtiff and overwritten by every row, so this loop times
    // decoding with no image being kept.
    std::vector<uint8_t> line(TIFFScanlineSize64(t));
    for (uint32_t row = 0; row < height; ++row) TIFFReadScanline(t, line.data(), row, 0);
    benchmark::DoNotOptimize(line.data());
    TIFFClose(t);
  }
  setTiffBytes(state);
}

void LibtiffScanlinesIntoImage(benchmark::State& state) {
  const std::string& path = tiffPath(state.range(0) != 0);
  for (auto _ : state) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    uint32_t height = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    const size_t line = TIFFScanlineSize64(t);
    // The buffer is left uninitialised, so its pages are first touched by the decoded rows: line *
    // height = 36,000 * 4,000 bytes per iteration.
    const auto image = std::make_unique_for_overwrite<uint8_t[]>(line * height);
    for (uint32_t row = 0; row < height; ++row) TIFFReadScanline(t, image.get() + row * line, row, 0);
    benchmark::DoNotOptimize(image.get());
    TIFFClose(t);
  }
  setTiffBytes(state);
}

// The floor under any reader that returns a fresh image: the samples vector alone.
void FreshSampleMemory(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint8_t> samples;
    // This allocates the same 144,000,000 bytes as the TIFF samples, through resizeLarge, and
    // touches nothing else.
    kelvo::resizeLarge(samples, static_cast<size_t>(kWidth) * kHeight * kChannels * 2);
    benchmark::DoNotOptimize(samples.data());
  }
  setTiffBytes(state);
}

std::string cr2Path() {
  // KELVO_TESTDATA_DIR comes from the build. Both raw benchmarks check that this file exists
  // before timing.
  return std::string(KELVO_TESTDATA_DIR) + "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
}

void ReadRaw(benchmark::State& state) {
  const std::string path = cr2Path();
  // Returning here, before the loop, means no iteration runs when the file is absent.
  if (!std::filesystem::exists(path)) return state.SkipWithError("CR2 missing (scripts/setup)");
  kelvo::bench::logErrorsOnly();
  // The raw cases set no bytes processed, so only their times are reported.
  for (auto _ : state) {
    kelvo::FrameFile file;
    kelvo::readRaw(path, file);
    benchmark::DoNotOptimize(file.pixels.data());
  }
}

void LibRawOpenUnpack(benchmark::State& state) {
  const std::string path = cr2Path();
  if (!std::filesystem::exists(path)) return state.SkipWithError("CR2 missing (scripts/setup)");
  for (auto _ : state) {
    // A new LibRaw object is made each iteration, so each open starts from a fresh object, just as
    // each readRaw call does.
    const auto raw = std::make_unique<LibRaw>(0);
    raw->open_file(path.c_str());
    raw->unpack();
    // Handing the unpacked raw_image pointer to DoNotOptimize keeps unpack's work from being
    // discarded.
    benchmark::DoNotOptimize(raw->imgdata.rawdata.raw_image);
  }
}

struct SerVideo {
  kelvo::test::SerHeader header;
  std::string path;
  // video.bytes is also the figure passed to SetBytesProcessed per iteration.
  uint64_t bytes = 0;  // all frames
};

SerVideo serVideo(bool planetary) {
  SerVideo video;
  kelvo::test::SerHeader& h = video.header;
  // Both videos hold four frames.
  h.frames = 4;
  if (planetary) {
    h.colorId = 100;
    h.width = 1936;
    h.height = 1096;
  } else {
    h.colorId = 8;
    h.depth = 16;
    h.width = 4144;
    h.height = 2822;
  }
  // Bytes per pixel are the channel count times depth / 8. For the mosaic that is 1 * 2, so
  // video.bytes = 4144 * 2822 * 2 * 4 = 93,554,944.
  const uint64_t pixelBytes = (planetary ? 3 : 1) * (h.depth / 8);
  video.bytes = uint64_t(h.width) * h.height * pixelBytes * h.frames;
  std::vector<uint8_t> frames(video.bytes);
  uint32_t state = 777;
  // The frame data is the high byte of a linear congruential generator seeded with 777.
  for (uint8_t& b : frames) b = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
  video.path = (std::filesystem::temp_directory_path() /
                (planetary ? "kelvo-bench-planetary.ser" : "kelvo-bench-mosaic.ser"))
                   .string();
  kelvo::test::writeFileBytes(video.path, kelvo::test::serFileBytes(h, frames));
  return video;
}

void ReadSer(benchmark::State& state) {
  kelvo::bench::logErrorsOnly();
  // The video is written again on every call of this function, outside the timed loop, and removed
  // at the end.
  const SerVideo video = serVideo(state.range(0) != 0);
  const kelvo::SerFile ser(video.path);
  kelvo::FrameFile file;
  for (auto _ : state) {
    // Each pass decodes every frame in order into the same FrameFile, so only the first pass
    // allocates fresh output.
    for (int i = 0; i < ser.frameCount; ++i) ser.decode(i, file);
    benchmark::DoNotOptimize(file.pixels.data());
  }
  // The rate counts the frame bytes of the whole video once per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * video.bytes));
  std::filesystem::remove(video.path);
}

// Arg(1) before Arg(0) runs the LZW file before the uncompressed one.
BENCHMARK(ReadTiff)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibtiffScanlines)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibtiffScanlinesIntoImage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FreshSampleMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibRawOpenUnpack)->Unit(benchmark::kMillisecond)->UseRealTime();
// Arg 0 is the 16-bit mosaic and Arg 1 the planetary RGB video.
BENCHMARK(ReadSer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// readFits of a 24-megapixel 16-bit FITS file beside cfitsio reading the same
// pixels as 32-bit floats, and of float and unsigned 32-bit frames. Our record holds
// RGBA, so it writes four times the bytes; the "Reused" cases read into memory already touched, which separates
// the decoding from the first touch of fresh pages.
#include <benchmark/benchmark.h>
#include <fitsio.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "benchLog.h"
#include "fileIO/fitsReader.h"
#include "fitsFile.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A 24-megapixel frame of noise written once per run: samples of `bitpix` with the
// given cards.
std::string writeFrame(const char* name, int bitpix, const std::vector<std::string>& cards) {
  kelvo::bench::logErrorsOnly();
  const std::string p = (std::filesystem::temp_directory_path() / name).string();
  std::string data(static_cast<size_t>(kWidth) * kHeight * (bitpix < 0 ? -bitpix : bitpix) / 8, '\0');
  uint32_t state = 12345;
  for (size_t i = 0; i < data.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    // Float samples keep a sane exponent: the first byte of each is 0x40 (2 to 4).
    data[i] = bitpix == -32 && i % 4 == 0 ? '\x40' : static_cast<char>(state >> 24);
  }
  kelvo::test::writeFitsFile(p, kelvo::test::imageCards(bitpix, kWidth, kHeight, 0, cards), std::move(data));
  return p;
}

// An unsigned 16-bit camera frame (BZERO 32768).
const std::string& framePath() {
  using kelvo::test::fitsCard;
  static const std::string path =
      writeFrame("kelvo-bench-24mp.fits", 16, {fitsCard("BZERO", "32768"), fitsCard("BSCALE", "1")});
  return path;
}

// A float frame, as stacks and calibrated frames are saved.
const std::string& floatFramePath() {
  static const std::string path = writeFrame("kelvo-bench-24mp-float.fits", -32, {});
  return path;
}

// An unsigned 32-bit frame (BZERO 2147483648), as some capture programs write counts.
const std::string& unsigned32FramePath() {
  using kelvo::test::fitsCard;
  static const std::string path = writeFrame("kelvo-bench-24mp-u32.fits", 32, {fitsCard("BZERO", "2147483648")});
  return path;
}

void setBytes(benchmark::State& state, size_t bytesPerPixel) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight *
                          static_cast<int64_t>(bytesPerPixel));
}

void ReadFitsFresh(benchmark::State& state) {
  const std::string& path = framePath();
  for (auto _ : state) {
    kelvo::FrameFile file;
    kelvo::readFits(path, file);
    benchmark::DoNotOptimize(file.pixels.data());
  }
  setBytes(state, 16);
}

void ReadFitsReused(benchmark::State& state) {
  const std::string& path = framePath();
  kelvo::FrameFile file;
  kelvo::readFits(path, file);
  for (auto _ : state) {
    kelvo::readFits(path, file);
    benchmark::DoNotOptimize(file.pixels.data());
  }
  setBytes(state, 16);
}

void readReused(benchmark::State& state, const std::string& path) {
  kelvo::FrameFile file;
  kelvo::readFits(path, file);
  for (auto _ : state) {
    kelvo::readFits(path, file);
    benchmark::DoNotOptimize(file.pixels.data());
  }
  setBytes(state, 16);
}

void ReadFloatFitsReused(benchmark::State& state) { readReused(state, floatFramePath()); }
void ReadUnsigned32FitsReused(benchmark::State& state) { readReused(state, unsigned32FramePath()); }

// The cost of fresh memory alone in a plain vector, without the huge pages FrameFile asks for.
void FreshRgbaMemory(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<float> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    benchmark::DoNotOptimize(pixels.data());
  }
  setBytes(state, 16);
}

void readWithCfitsio(const std::string& path, float* out) {
  fitsfile* fits = nullptr;
  int status = 0;
  fits_open_file(&fits, path.c_str(), READONLY, &status);
  int anynul = 0;
  float nulval = 0;
  fits_read_img(fits, TFLOAT, 1, static_cast<LONGLONG>(kWidth) * kHeight, &nulval, out, &anynul,
                &status);
  fits_close_file(fits, &status);
  if (status) std::fprintf(stderr, "cfitsio status %d\n", status);
}

void CfitsioFresh(benchmark::State& state) {
  const std::string& path = framePath();
  for (auto _ : state) {
    const auto out = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(kWidth) * kHeight);
    readWithCfitsio(path, out.get());
    benchmark::DoNotOptimize(out.get());
  }
  setBytes(state, 4);
}

void CfitsioReused(benchmark::State& state) {
  const std::string& path = framePath();
  std::vector<float> out(static_cast<size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    readWithCfitsio(path, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state, 4);
}

BENCHMARK(ReadFitsFresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadFitsReused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadFloatFitsReused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadUnsigned32FitsReused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FreshRgbaMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CfitsioFresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CfitsioReused)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

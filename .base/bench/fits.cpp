// readFits of a 24-megapixel 16-bit FITS file beside cfitsio reading the same
// pixels as 32-bit floats. Our record holds RGBA, so it writes four times the
// bytes; the "Reused" cases read into memory already touched, which separates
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

// An unsigned 16-bit camera frame (BZERO 32768), written once per run.
const std::string& framePath() {
  static const std::string path = [] {
    kelvo::bench::logErrorsOnly();
    const std::string p = (std::filesystem::temp_directory_path() / "kelvo-bench-24mp.fits").string();
    std::string data(static_cast<size_t>(kWidth) * kHeight * 2, '\0');
    uint32_t state = 12345;
    for (char& byte : data) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<char>(state >> 24);
    }
    using kelvo::test::fitsCard;
    kelvo::test::writeFitsFile(
        p, kelvo::test::imageCards(16, kWidth, kHeight, 0, {fitsCard("BZERO", "32768"), fitsCard("BSCALE", "1")}),
        std::move(data));
    return p;
  }();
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
BENCHMARK(FreshRgbaMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CfitsioFresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CfitsioReused)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

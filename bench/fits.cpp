// readFits of a 24-megapixel 16-bit FITS file beside cfitsio reading the same
// pixels as 32-bit floats. Our record holds RGBA, so it writes four times the
// bytes; the "Reused" cases read into memory already touched, which separates
// the decoding from the first touch of fresh pages.
#include <benchmark/benchmark.h>
#include <fitsio.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "fileIO/fitsReader.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// An unsigned 16-bit camera frame (BZERO 32768), written once per run.
const std::string& framePath() {
  static const std::string path = [] {
    kelvo::log_file::global().open(nullptr, 1, true, false);
    const std::string p = (std::filesystem::temp_directory_path() / "kelvo-bench-24mp.fits").string();
    std::string header;
    auto card = [&](const char* keyword, const char* value) {
      char text[81];
      std::snprintf(text, sizeof text, "%-8s= %20s", keyword, value);
      std::string c(text);
      c.resize(80, ' ');
      header += c;
    };
    card("SIMPLE", "T");
    card("BITPIX", "16");
    card("NAXIS", "2");
    card("NAXIS1", std::to_string(kWidth).c_str());
    card("NAXIS2", std::to_string(kHeight).c_str());
    card("BZERO", "32768");
    card("BSCALE", "1");
    std::string end = "END";
    end.resize(80, ' ');
    header += end;
    header.resize(2880, ' ');
    std::vector<uint8_t> data(static_cast<size_t>(kWidth) * kHeight * 2);
    uint32_t state = 12345;
    for (size_t i = 0; i < data.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      data[i] = static_cast<uint8_t>(state >> 24);
    }
    data.resize((data.size() + 2879) / 2880 * 2880, 0);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(header.data(), 1, header.size(), f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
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

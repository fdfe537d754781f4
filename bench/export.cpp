// Exporting a 24-megapixel displayed image (6000 x 4000 RGBA32F on the GPU) to PNG 16,
// TIFF 32-bit float and FITS through the export job, and to PNG 16 as a linear frame
// (its range measured first, as the display measures it) (read-back or GPU conversion, then
// the writer, which syncs the file to disk), beside independent peers writing the same
// pixels from host memory: OpenCV's imwrite for PNG 16 (uncompressed, as ours; the
// conversion to 16 bits timed) and TIFF float (LZW asked, as ours) and cfitsio for a
// three-plane 32-bit float FITS (the split into planes timed). The peers start from
// floats already in host memory and do not sync; ours starts on the GPU and syncs.
// OpenCV writes float TIFF uncompressed whatever it is asked, so libtiff writing the
// same scanlines with LZW stands beside it.
// "ours/<peer>" is our time over the peer's in the same run.
#include <benchmark/benchmark.h>
#include <fitsio.h>
#include <tiffio.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "benchContext.h"
#include "common/threadQueue.h"
#include "export/exportConverter.h"
#include "export/exportJob.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"

namespace {

using namespace kelvo;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

std::string outPath(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

// A smooth sky with a little noise, values in [0, 1], RGBA.
const std::vector<float>& hostPixels() {
  static const std::vector<float> pixels = [] {
    std::vector<float> p(size_t(kWidth) * kHeight * 4);
    uint32_t state = 12345;
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
      const float x = float(i % kWidth) / kWidth, y = float(i / kWidth) / kHeight;
      for (int c = 0; c < 3; ++c) {
        state = state * 1664525u + 1013904223u;
        p[4 * i + c] = 0.1f + 0.3f * x * y + 0.05f * c + float(state >> 8) / float(1 << 24) * 0.02f;
      }
      p[4 * i + 3] = 1;
    }
    return p;
  }();
  return pixels;
}

struct Rig {
  Rig() : service(nullptr), converter(bench::context()) {
    image = bench::context().images().acquireRef("bench.export", kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
    image->upload(hostPixels().data());
    service.start("gpu");
  }
  ~Rig() { service.stop(false); }
  GpuService service;
  ExportConverter converter;
  ImageRef image;
};

Rig& rig() {
  static Rig instance;
  return instance;
}

// Per format (0 PNG 16, 1 TIFF float, 2 FITS), the peers' mean times of this run.
std::vector<std::pair<std::string, double>> peerSeconds[3];

void reportPeer(benchmark::State& state, int which, const char* name, std::chrono::duration<double> total) {
  peerSeconds[which].emplace_back(name, total.count() / double(state.iterations()));
}

void reportOurs(benchmark::State& state, int which, std::chrono::duration<double> total) {
  const double ours = total.count() / double(state.iterations());
  for (const auto& [name, seconds] : peerSeconds[which]) state.counters["ours/" + name] = ours / seconds;
}

void Ours(benchmark::State& state, ExportFormat format, Bitness bitness, const char* name, int which,
          bool linear = false) {
  Rig& r = rig();
  ExportJob job;
  job.image = r.image;
  job.format = format;
  job.bitness = bitness;
  job.linear = linear;
  job.scale = ValueScale::Unit;  // the sky is in 0-1
  job.path = outPath(name);
  writeFrame(job, r.converter, r.service);  // warm: buffers and first pages
  std::chrono::duration<double> total{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string error = writeFrame(job, r.converter, r.service);
    total += std::chrono::steady_clock::now() - start;
    if (!error.empty()) state.SkipWithError(error.c_str());
  }
  reportOurs(state, which, total);
  std::filesystem::remove(job.path);
}

// The RGB floats the peers start from.
cv::Mat hostRgb() {
  const std::vector<float>& rgba = hostPixels();
  cv::Mat rgb(kHeight, kWidth, CV_32FC3);
  float* out = rgb.ptr<float>();
  for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
    // OpenCV stores blue, green, red.
    out[3 * i] = rgba[4 * i + 2];
    out[3 * i + 1] = rgba[4 * i + 1];
    out[3 * i + 2] = rgba[4 * i];
  }
  return rgb;
}

void OpenCvPng16(benchmark::State& state) {
  const cv::Mat rgb = hostRgb();
  const std::string path = outPath("kelvo-bench-peer.png");
  std::chrono::duration<double> total{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    cv::Mat packed;
    rgb.convertTo(packed, CV_16UC3, 65535.0);
    cv::imwrite(path, packed, {cv::IMWRITE_PNG_COMPRESSION, 0});
    total += std::chrono::steady_clock::now() - start;
  }
  reportPeer(state, 0, "opencv", total);
  std::filesystem::remove(path);
}

void OpenCvTiff32(benchmark::State& state) {
  const cv::Mat rgb = hostRgb();
  const std::string path = outPath("kelvo-bench-peer.tif");
  std::chrono::duration<double> total{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    cv::imwrite(path, rgb, {cv::IMWRITE_TIFF_COMPRESSION, 5});
    total += std::chrono::steady_clock::now() - start;
  }
  reportPeer(state, 1, "opencv", total);
  std::filesystem::remove(path);
}

// libtiff itself writing the float RGB scanlines with LZW, as our writer asks (OpenCV
// writes float TIFF uncompressed whatever it is told).
void LibtiffTiff32(benchmark::State& state) {
  const std::vector<float>& rgba = hostPixels();
  const std::string path = outPath("kelvo-bench-peer-lzw.tif");
  std::vector<float> row(size_t(kWidth) * 3);
  std::chrono::duration<double> total{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) {
      state.SkipWithError("TIFFOpen failed");
      break;
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(32));
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_IEEEFP));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    for (int y = 0; y < kHeight; ++y) {
      const float* in = rgba.data() + size_t(y) * kWidth * 4;
      for (int x = 0; x < kWidth; ++x) {
        for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = in[size_t(x) * 4 + c];
      }
      TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0);
    }
    TIFFClose(tiff);
    total += std::chrono::steady_clock::now() - start;
  }
  reportPeer(state, 1, "libtiff", total);
  std::filesystem::remove(path);
}

void CfitsioFits(benchmark::State& state) {
  // Three planes, as FITS stores color.
  const std::vector<float>& rgba = hostPixels();
  const size_t plane = size_t(kWidth) * kHeight;
  std::vector<float> planes(plane * 3);
  const std::string path = outPath("kelvo-bench-peer.fits");
  std::chrono::duration<double> total{};
  for (auto _ : state) {
    std::filesystem::remove(path);
    const auto start = std::chrono::steady_clock::now();
    // From interleaved pixels, as ours has them, to the planes FITS stores.
    for (size_t i = 0; i < plane; ++i) {
      for (int c = 0; c < 3; ++c) planes[c * plane + i] = rgba[4 * i + c];
    }
    fitsfile* file = nullptr;
    int status = 0;
    long axes[3] = {kWidth, kHeight, 3};
    fits_create_file(&file, path.c_str(), &status);
    fits_create_img(file, FLOAT_IMG, 3, axes, &status);
    fits_write_img(file, TFLOAT, 1, LONGLONG(plane * 3), planes.data(), &status);
    fits_close_file(file, &status);
    total += std::chrono::steady_clock::now() - start;
    if (status) state.SkipWithError("cfitsio failed");
  }
  reportPeer(state, 2, "cfitsio", total);
  std::filesystem::remove(path);
}

void OursPng16(benchmark::State& state) { Ours(state, ExportFormat::png, Bitness::int16, "kelvo-bench.png", 0); }
void OursPng16Linear(benchmark::State& state) {
  Ours(state, ExportFormat::png, Bitness::int16, "kelvo-bench-linear.png", 0, true);
}
void OursTiff32(benchmark::State& state) { Ours(state, ExportFormat::tiff, Bitness::float32, "kelvo-bench.tif", 1); }
void OursFits(benchmark::State& state) { Ours(state, ExportFormat::fits, Bitness::float32, "kelvo-bench.fits", 2); }

}  // namespace

BENCHMARK(OpenCvPng16)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(OursPng16)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(OursPng16Linear)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(OpenCvTiff32)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(LibtiffTiff32)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(OursTiff32)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CfitsioFits)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(OursFits)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();


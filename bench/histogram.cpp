// Histogram percentiles of a 24-megapixel one-channel image (6000 x 4000) on the GPU
// and the ranges of its grey RGBA twin, beside numpy.percentile of the same values, run in Debian's Python with its own
// timer (the data is loaded once, outside the timing). The numpy benchmark reports
// its time per call and its ratio to the GPU percentiles measured before it.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analyzers/gpuHistogram.h"
#include "benchContext.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuBatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"

namespace {

using kelvo::bench::context;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr size_t kPixels = size_t{kWidth} * kHeight;
constexpr std::array<float, 7> kFractions = {0.001f, 0.01f, 0.1f, 0.5f, 0.9f, 0.99f, 0.999f};

// Sky with noise and a sprinkling of bright stars.
const std::vector<float>& values() {
  static const std::vector<float> made = [] {
    std::vector<float> v(kPixels);
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.1f, 0.01f);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (float& x : v) x = uniform(random) < 0.001f ? uniform(random) : noise(random);
    return v;
  }();
  return made;
}

// The values as a one-channel image: uploaded as grey RGBA, then averaged.
kelvo::Image& image() {
  // Made after the context, so destroyed before it.
  static const std::unique_ptr<kelvo::Image> made = [] {
    kelvo::GpuContext& gpu = context();
    std::vector<float> rgba(kPixels * 4);
    for (size_t i = 0; i < kPixels; ++i) {
      rgba[i * 4 + 0] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = values()[i];
      rgba[i * 4 + 3] = 1;
    }
    kelvo::Image color(gpu, kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
    color.upload(rgba.data());
    auto one = std::make_unique<kelvo::Image>(gpu, kWidth, kHeight, VK_FORMAT_R32_SFLOAT);
    const auto shader = kelvo::Shader::create(gpu, "rgbAvg");
    kelvo::ComputeDispatch pass(gpu, *shader);
    pass.read("u_image", color).write("u_out", *one);
    pass.submit((kWidth + 15) / 16, (kHeight + 15) / 16);
    return one;
  }();
  return *made;
}

// The values as grey RGBA, and the same with five pixels of 50 in their blue, as a
// division by a flat with dead pixels leaves them.
kelvo::Image& colorImage(bool spikes) {
  static const auto make = [](bool withSpikes) {
    std::vector<float> rgba(kPixels * 4);
    for (size_t i = 0; i < kPixels; ++i) {
      rgba[i * 4 + 0] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = values()[i];
      rgba[i * 4 + 3] = 1;
    }
    if (withSpikes) {
      for (size_t k = 0; k < 5; ++k) rgba[(k * 4799999 + 12345) % kPixels * 4 + 2] = 50;
    }
    auto image = std::make_unique<kelvo::Image>(context(), kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
    image->upload(rgba.data());
    return image;
  };
  static const std::unique_ptr<kelvo::Image> clean = make(false);
  static const std::unique_ptr<kelvo::Image> spiked = make(true);
  return spikes ? *spiked : *clean;
}

double gpuSecondsPerCall = 0;

void BM_GpuPercentiles(benchmark::State& state) {
  kelvo::GpuHistogram histogram(context());
  kelvo::Image& input = image();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    histogram.process(input);
    for (const float p : kFractions) benchmark::DoNotOptimize(histogram.percentileAbs(p));
  }
  gpuSecondsPerCall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(state.iterations());
}

void BM_GpuRefinedMedian(benchmark::State& state) {
  kelvo::GpuHistogram histogram(context());
  kelvo::Image& input = image();
  for (auto _ : state) {
    histogram.process(input);
    benchmark::DoNotOptimize(histogram.percentileAbsRefined(input, 0.5f, 1));
  }
}

void BM_GpuQuartileChain(benchmark::State& state) {
  kelvo::GpuContext& gpu = context();
  kelvo::GpuHistogram histogram(gpu);
  kelvo::Image& input = image();
  for (auto _ : state) {
    kelvo::GpuBatch batch = gpu.beginBatch();
    histogram.recordQuartiles(batch, input);
    gpu.submit(batch);
    benchmark::DoNotOptimize(histogram.readQuartiles());
  }
}

// The luminance's plain range, beside the map the display, the Stretch node and the
// export take of a frame in 0-1 (the range without spikes, which tells whether its
// values all lie far below the unit) of the same image, and of it with spikes (every
// pixel counted again, then the bounded pass).
void BM_GpuLumaRange(benchmark::State& state) {
  kelvo::GpuHistogram histogram(context());
  for (auto _ : state) benchmark::DoNotOptimize(histogram.findLumaRange(colorImage(false)));
}

void BM_GpuUnitRange(benchmark::State& state) {
  kelvo::GpuHistogram histogram(context());
  for (auto _ : state) benchmark::DoNotOptimize(histogram.findUnitRange(colorImage(state.range(0) != 0), kelvo::ValueScale::Unit));
}

// numpy.percentile of the same values at the same fractions, timed in Python.
void BM_NumpyPercentile(benchmark::State& state) {
  const std::filesystem::path raw = std::filesystem::temp_directory_path() / "kelvo-bench-histogram.raw";
  {
    std::ofstream file(raw, std::ios::binary);
    file.write(reinterpret_cast<const char*>(values().data()), static_cast<std::streamsize>(kPixels * 4));
  }
  std::string fractions;
  for (const float p : kFractions) fractions += std::to_string(p * 100) + ",";
  const std::string script =
      "import sys, time, numpy as np\n"
      "d = np.fromfile(sys.argv[1], dtype='<f4')\n"
      "np.percentile(d, [" + fractions + "])\n"
      "t = time.perf_counter()\n"
      "for _ in range(3): np.percentile(d, [" + fractions + "])\n"
      "print((time.perf_counter() - t) / 3)\n";
  const std::string command = "/usr/bin/python3 -c \"" + script + "\" '" + raw.string() + "'";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = 0;
    if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1) {
      if (pipe) pclose(pipe);
      state.SkipWithError("numpy did not run");
      break;
    }
    pclose(pipe);
    state.SetIterationTime(seconds);
    if (gpuSecondsPerCall > 0) state.counters["numpy/gpu"] = seconds / gpuSecondsPerCall;
  }
  std::filesystem::remove(raw);
}

BENCHMARK(BM_GpuPercentiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuRefinedMedian)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuQuartileChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuLumaRange)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuUnitRange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NumpyPercentile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

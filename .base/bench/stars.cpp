// Star detection on a 4-megapixel frame (2048 x 2048, about 2500 stars on noise)
// beside sep, the extractor of Source Extractor's lineage, on the same frame: our
// whole GPU chain (luminance, blur, quartiles, peaks, candidates, fits, read-back)
// against sep's background plus extraction, run by Debian's Python with its own
// timer in the same run. The ratio is reported as the counter "sep/ours".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "astrometry/starDetector.h"
#include "benchContext.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"

namespace {

using kelvo::bench::context;

constexpr int kSide = 2048;

// Grey values, rows top first: Gaussian stars of 2-4 px FWHM with fluxes over five
// magnitudes on a sky of 0.1 with noise 0.002.
const std::vector<float>& frame() {
  static const std::vector<float> grey = [] {
    std::vector<float> v(size_t(kSide) * kSide);
    std::mt19937 random(17);
    std::normal_distribution<float> noise(0.1f, 0.002f);
    for (float& p : v) p = noise(random);
    std::uniform_real_distribution<double> position(0, kSide), magnitude(0, 5), width(0.85, 1.7);
    for (int k = 0; k < 2500; ++k) {
      const double x = position(random), y = position(random), s = width(random);
      const double amplitude = 0.8 * std::pow(10.0, -0.4 * magnitude(random));
      const int reach = int(std::ceil(5 * s));
      for (int j = std::max(int(y) - reach, 0); j <= std::min(int(y) + reach, kSide - 1); ++j) {
        for (int i = std::max(int(x) - reach, 0); i <= std::min(int(x) + reach, kSide - 1); ++i) {
          const double dx = i + 0.5 - x, dy = j + 0.5 - y;
          v[size_t(j) * kSide + i] += float(amplitude * std::exp(-(dx * dx + dy * dy) / (2 * s * s)));
        }
      }
    }
    return v;
  }();
  return grey;
}

// Mean seconds of our detections, for the ratio.
double ourSeconds = 0;

void BM_StarDetector(benchmark::State& state) {
  std::vector<float> rgba(frame().size() * 4, 1.0f);
  for (size_t i = 0; i < frame().size(); ++i) rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = frame()[i];
  kelvo::Image image(context(), kSide, kSide, VK_FORMAT_R32G32B32A32_SFLOAT);
  image.upload(rgba.data());
  kelvo::StarDetector detector(context());
  size_t stars = detector.extract(image).stars.size();  // scratch images and buffers made
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    stars = detector.extract(image).stars.size();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  ourSeconds = total / double(state.iterations());
  state.counters["stars"] = double(stars);
}

void BM_Sep(benchmark::State& state) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "kelvo-bench-stars.f32";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(frame().data()),
              std::streamsize(frame().size() * sizeof(float)));
  }
  const int repeats = 5;
  const std::string command = std::string("/usr/bin/python3 ") + KELVO_BENCH_DIR + "/stars_sep.py " +
                              path.string() + " " + std::to_string(kSide) + " " +
                              std::to_string(kSide) + " " + std::to_string(repeats);
  for (auto _ : state) {
    double whole = 0, extractOnly = 0;
    int objects = 0;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe || std::fscanf(pipe, "%lf %lf %d", &whole, &extractOnly, &objects) != 3) {
      if (pipe) pclose(pipe);
      state.SkipWithError("sep did not run");
      break;
    }
    pclose(pipe);
    state.SetIterationTime(whole);
    state.counters["extract only (s)"] = extractOnly;
    state.counters["objects"] = objects;
    if (ourSeconds > 0) state.counters["sep/ours"] = whole / ourSeconds;
  }
  std::filesystem::remove(path);
}

BENCHMARK(BM_StarDetector)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Sep)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

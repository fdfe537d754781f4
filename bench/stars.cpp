// Star detection on a 4-megapixel frame (2048 x 2048, about 2500 stars on noise)
// beside sep, the extractor of Source Extractor's lineage, on the same frame: our
// whole GPU chain (luminance, blur, quartiles, peaks, candidates, fits, read-back)
// against sep's background plus extraction, run by Debian's Python with its own
// timer in the same run. The ratio is reported as the counter "sep/ours".
// Then our chain alone on 24-megapixel frames (6000 x 4000): a clean field of 3000
// stars and a crowded one of 200 000, more candidates than the fits take.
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

// Grey values, rows top first: Gaussian stars of `sigma` px with fluxes over
// `magnitudes` magnitudes (the same number of stars in each) on a sky of 0.1 with
// noise 0.002.
std::vector<float> field(int width, int height, int stars, double magnitudes, double sigmaMin,
                         double sigmaMax) {
  std::vector<float> v(size_t(width) * height);
  std::mt19937 random(17);
  std::normal_distribution<float> noise(0.1f, 0.002f);
  for (float& p : v) p = noise(random);
  std::uniform_real_distribution<double> across(0, width), down(0, height);
  std::uniform_real_distribution<double> magnitude(0, magnitudes), spread(sigmaMin, sigmaMax);
  for (int k = 0; k < stars; ++k) {
    const double x = across(random), y = down(random), s = spread(random);
    const double amplitude = 0.8 * std::pow(10.0, -0.4 * magnitude(random));
    const int reach = int(std::ceil(5 * s));
    for (int j = std::max(int(y) - reach, 0); j <= std::min(int(y) + reach, height - 1); ++j) {
      for (int i = std::max(int(x) - reach, 0); i <= std::min(int(x) + reach, width - 1); ++i) {
        const double dx = i + 0.5 - x, dy = j + 0.5 - y;
        v[size_t(j) * width + i] += float(amplitude * std::exp(-(dx * dx + dy * dy) / (2 * s * s)));
      }
    }
  }
  return v;
}

const std::vector<float>& frame() {
  static const std::vector<float> grey = field(kSide, kSide, 2500, 5, 0.85, 1.7);
  return grey;
}

double detect(benchmark::State& state, int width, int height, const std::vector<float>& grey) {
  std::vector<float> rgba(grey.size() * 4, 1.0f);
  for (size_t i = 0; i < grey.size(); ++i) rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = grey[i];
  kelvo::Image image(context(), width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
  image.upload(rgba.data());
  kelvo::StarDetector detector(context());
  kelvo::StarDetection found = detector.extract(image);  // scratch images and buffers made
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    found = detector.extract(image);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  state.counters["stars"] = double(found.stars.size());
  state.counters["candidates"] = double(found.candidates);
  return total / double(state.iterations());
}

// Mean seconds of our detections, for the ratio.
double ourSeconds = 0;

void BM_StarDetector(benchmark::State& state) {
  ourSeconds = detect(state, kSide, kSide, frame());
}

// 24 megapixels: 3000 stars over five magnitudes, FWHM 2-4 px.
void BM_StarDetectorClean24MP(benchmark::State& state) {
  static const std::vector<float> grey = field(6000, 4000, 3000, 5, 0.85, 1.7);
  detect(state, 6000, 4000, grey);
}

// 24 megapixels: 200 000 stars over three magnitudes, FWHM 1.9-2.8 px.
void BM_StarDetectorCrowded24MP(benchmark::State& state) {
  static const std::vector<float> grey = field(6000, 4000, 200000, 3, 0.8, 1.2);
  detect(state, 6000, 4000, grey);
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
BENCHMARK(BM_StarDetectorClean24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_StarDetectorCrowded24MP)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

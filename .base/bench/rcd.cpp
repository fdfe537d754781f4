// RCD demosaicing of a 24-megapixel mosaic (6000 x 4000) on the GPU device, in
// megapixels per second: the first run of a fresh demosaicer (timed chunks from 8
// work-group rows, learning the chunk size) and later runs with the learned size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "benchContext.h"
#include "compute/rcdDebayer.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"

namespace {

using kelvo::bench::context;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kMegapixels = kWidth * static_cast<double>(kHeight) / 1e6;

// A mosaic with texture everywhere, so no stage sees only flat input.
kelvo::ImageRef& mosaic() {
  static kelvo::ImageRef image = [] {
    std::vector<float> pixels(static_cast<size_t>(kWidth) * kHeight * 4, 1.0f);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        pixels[(static_cast<size_t>(y) * kWidth + x) * 4] =
            0.5f + 0.25f * std::sin(0.05f * x + 0.11f * y) + 0.2f * std::sin(1.3f * x) * std::cos(0.7f * y);
    kelvo::ImageRef made = context().images().acquireRef("bench.mosaic", kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
    made->upload(pixels.data());
    return made;
  }();
  return image;
}

void report(benchmark::State& state) {
  state.counters["MP/s"] = benchmark::Counter(kMegapixels * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

void BM_RcdFirstRun(benchmark::State& state) {
  kelvo::ImageRef& raw = mosaic();
  for (auto _ : state) {
    state.PauseTiming();  // building the pipeline is not part of the pass
    auto debayer = std::make_unique<kelvo::RcdDebayer>(context());
    state.ResumeTiming();
    benchmark::DoNotOptimize(debayer->run(context(), *raw, 0, 0));
  }
  report(state);
}

void BM_RcdLearned(benchmark::State& state) {
  kelvo::ImageRef& raw = mosaic();
  kelvo::RcdDebayer debayer(context());
  for (int i = 0; i < 3; ++i) debayer.run(context(), *raw, 0, 0);
  state.counters["chunkRows"] = debayer.cache().chunks.rows;
  for (auto _ : state) benchmark::DoNotOptimize(debayer.run(context(), *raw, 0, 0));
  report(state);
}

BENCHMARK(BM_RcdFirstRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RcdLearned)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

// The two display passes of a frame after the shown linear image changed, on their
// own (lavapipe): the frame view box's reduction of a 24-megapixel image to the
// default window's viewport (2800 x 1866 device pixels), and the automatic screen
// stretch of that reduction (its luminance range, background measurement and tone
// pass). Each reports `idle_ms`, its time scaled to an idle machine (benchIdleScale.h).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "benchContext.h"
#include "benchIdleScale.h"
#include "gpu/image.h"
#include "nodes/preview/framePreview.h"
#include "ui/views/frameViewBox.h"

namespace {

using kelvo::bench::context;

constexpr int kImageWidth = 6000;
constexpr int kImageHeight = 4000;
constexpr int kScreenWidth = 2800;
constexpr int kScreenHeight = 1866;

struct Scene {
  Scene() {
    std::vector<float> pixels(static_cast<size_t>(kImageWidth) * kImageHeight * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0.05f + 0.001f * static_cast<float>(i % 97);
    source.upload(pixels.data());
    reduced = box.process(source, kScreenWidth, kScreenHeight, 0, false);
  }
  kelvo::Image source{context(), kImageWidth, kImageHeight, VK_FORMAT_R32G32B32A32_SFLOAT, "bench source"};
  kelvo::ui::FrameViewBox box{context()};
  kelvo::FramePreview preview{context()};
  kelvo::Image* reduced = nullptr;
};

Scene& scene() {
  static Scene s;
  return s;
}

// Each new generation is a changed image: the box reduces it again.
void BM_FrameViewBox(benchmark::State& state) {
  Scene& s = scene();
  uint64_t generation = 1;
  kelvo::bench::IdleScale idle(state);
  for (auto _ : state) benchmark::DoNotOptimize(s.box.process(s.source, kScreenWidth, kScreenHeight, ++generation, false));
  idle.report();
}

// Each new key is a changed reduction: the stretch measures and tones it again.
void BM_ScreenStretch(benchmark::State& state) {
  Scene& s = scene();
  uint64_t key = 1;
  kelvo::bench::IdleScale idle(state);
  for (auto _ : state) benchmark::DoNotOptimize(&s.preview.screen(*s.reduced, ++key, kelvo::ValueScale::Unit));
  idle.report();
}

BENCHMARK(BM_FrameViewBox)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScreenStretch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

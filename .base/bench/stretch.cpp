// The Stretch node on a 24-megapixel RGBA image (6000 x 4000): its chunked GPU pass
// and its whole Auto (luminance, background, histograms, channel maxima, fit), beside
// the host stretch of the same image on 8 threads, one band of rows each, every color
// channel through stretch::map and alpha copied, one case per curve.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "benchContext.h"
#include "benchSky.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "nodes/stretch/nodeStretch.h"
#include "stretch/stretchAsinh.h"
#include "stretch/stretchTone.h"

namespace {

constexpr int kWidth = kelvo::bench::kSkyWidth;
constexpr int kHeight = kelvo::bench::kSkyHeight;
constexpr size_t kPixels = kelvo::bench::kSkyPixels;
constexpr int kThreads = 8;

// The shared synthetic sky, linear: background 0.1.
const std::vector<float>& sky() {
  static const std::vector<float> made = kelvo::bench::makeSky(0.1f, 0.01f, 1.0f);
  return made;
}

// Parameters an automatic fit gives such a sky.
kelvo::stretch::Settings settingsFor(int mode) {
  kelvo::stretch::Settings s;
  s.mode = mode;
  s.black = 0.08f, s.midtone = 0.13f, s.white = 0.5f;
  s.asinhBlack = 0.08f, s.asinhWhite = 0.5f, s.asinhStretch = 120;
  s.ghsBlack = 0.08f, s.ghsWhite = 0.5f, s.ghsStretch = 6, s.ghsLocal = 4, s.ghsSymmetry = 0.05f;
  s.ghsHighProtect = 0.85f;
  return s;
}

// The sky on the GPU as the node's input frame.
kelvo::Frame& skyFrame() {
  static kelvo::Frame frame = [] {
    kelvo::Frame f;
    f.image = kelvo::bench::context().images().acquireRef("bench.sky", kWidth, kHeight,
                                                          VK_FORMAT_R32G32B32A32_SFLOAT);
    f.image->upload(sky().data());
    f.hash = 1;
    f.domain = kelvo::ImageDomain::linear;
    return f;
  }();
  return frame;
}

kelvo::NodeStretch& node(int mode) {
  static kelvo::NodeStretch made(kelvo::bench::context());
  const kelvo::stretch::Settings s = settingsFor(mode);
  made.setMode(mode);
  made.setLevels(s.black, s.midtone, s.white);
  made.setAsinhLevels(s.asinhBlack, s.asinhMidtone, s.asinhWhite);
  made.setStrengthPercent(kelvo::stretch::asinh::uiPercentFromStretch(s.asinhStretch));
  made.setGhsLevels(s.ghsBlack, s.ghsWhite);
  made.setGhsStretch(s.ghsStretch);
  made.setGhsLocal(s.ghsLocal);
  made.setGhsHighProtect(s.ghsHighProtect);
  made.setGhsSymmetry(s.ghsSymmetry);
  made.input(0).frame = skyFrame();
  return made;
}

// One pass per iteration: a parameter of another mode flips, so the hash changes.
void BM_GpuStretch(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  kelvo::NodeStretch& stretch = node(mode);
  stretch.evaluate();  // warms the work image and the chunk size
  int flip = 0;
  for (auto _ : state) {
    if (mode == kelvo::stretch::kModeGhs) {
      stretch.setLevels(0.08f, flip++ % 2 ? 0.13f : 0.14f, 0.5f);
    } else {
      stretch.setGhsLocal(flip++ % 2 ? 4.0f : 3.0f);
    }
    stretch.evaluate();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
}

void BM_GpuAuto(benchmark::State& state) {
  kelvo::NodeStretch& stretch = node(static_cast<int>(state.range(0)));
  stretch.fitAuto();  // makes the measurers and warms their buffers
  for (auto _ : state) benchmark::DoNotOptimize(stretch.fitAuto());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
}

void stretchBand(const float* in, float* out, size_t first, size_t end, const kelvo::stretch::Tone& tone) {
  for (size_t i = first; i < end; ++i) {
    out[i * 4 + 0] = kelvo::stretch::map(in[i * 4 + 0], tone);
    out[i * 4 + 1] = kelvo::stretch::map(in[i * 4 + 1], tone);
    out[i * 4 + 2] = kelvo::stretch::map(in[i * 4 + 2], tone);
    out[i * 4 + 3] = in[i * 4 + 3];
  }
}

void BM_HostStretch(benchmark::State& state) {
  const std::vector<float>& in = sky();
  std::vector<float> out(in.size());
  const kelvo::stretch::Tone tone = kelvo::stretch::toneOf(settingsFor(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      const size_t first = kPixels * t / kThreads;
      const size_t end = kPixels * (t + 1) / kThreads;
      threads.emplace_back(stretchBand, in.data(), out.data(), first, end, std::cref(tone));
    }
    for (std::thread& thread : threads) thread.join();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
}

BENCHMARK(BM_GpuStretch)
    ->ArgName("mode")
    ->Arg(kelvo::stretch::kModeMtf)
    ->Arg(kelvo::stretch::kModeAsinh)
    ->Arg(kelvo::stretch::kModeGhs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_GpuAuto)
    ->ArgName("mode")
    ->Arg(kelvo::stretch::kModeMtf)
    ->Arg(kelvo::stretch::kModeGhs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_HostStretch)
    ->ArgName("mode")
    ->Arg(kelvo::stretch::kModeMtf)
    ->Arg(kelvo::stretch::kModeAsinh)
    ->Arg(kelvo::stretch::kModeGhs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

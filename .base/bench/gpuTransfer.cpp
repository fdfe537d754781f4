// Host transfers of a 24-megapixel RGBA32F image (6000 x 4000, 384 MB) beside a plain
// memcpy of the same bytes: into memory already touched, and into fresh memory whose
// pages the copy touches first (which is what a read-back into a new buffer pays).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "benchContext.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"

namespace {

using kelvo::bench::context;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr size_t kFloats = size_t{kWidth} * kHeight * 4;
constexpr size_t kBytes = kFloats * sizeof(float);

std::vector<float>& source() {
  static std::vector<float> pixels = [] {
    std::vector<float> made(kFloats);
    for (size_t i = 0; i < kFloats; ++i) made[i] = static_cast<float>(i % 65521) * 0.001f;
    return made;
  }();
  return pixels;
}

void BM_Upload(benchmark::State& state) {
  kelvo::Image image(context(), kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
  image.upload(source().data());  // the staging buffer is made once and kept
  for (auto _ : state) image.upload(source().data());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_Readback(benchmark::State& state) {
  kelvo::Image image(context(), kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
  image.upload(source().data());
  std::vector<float> out(kFloats, 1.0f);
  for (auto _ : state) {
    image.readback(out.data());  // allocates its buffer each time
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_MemcpyTouched(benchmark::State& state) {
  std::vector<float> out(kFloats, 1.0f);
  for (auto _ : state) {
    std::memcpy(out.data(), source().data(), kBytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_MemcpyFresh(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<float, decltype(&std::free)> out(static_cast<float*>(std::malloc(kBytes)), &std::free);
    std::memcpy(out.get(), source().data(), kBytes);
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Readback)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyTouched)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// What a compute pass costs on this machine's lavapipe: the fixed cost of one
// ComputeDispatch round trip (bind, dispatch, wait) on a 16 x 16 image, and a
// one-multiply gain pass over a 24-megapixel RGBA32F image (6000 x 4000) at once and
// in timed chunks, beside a multithreaded host loop doing the same arithmetic on the
// same number of floats. lavapipe runs shaders on the same CPU cores, so the pass is
// expected to trail the plain loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "benchContext.h"
#include "common/threadPool.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/shader.h"

namespace {

using kelvo::bench::context;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr size_t kFloats = size_t{kWidth} * kHeight * 4;
constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;

kelvo::Shader& gainShader() {
  static std::shared_ptr<kelvo::Shader> shader = kelvo::Shader::create(context(), "testGain");
  return *shader;
}

void setProcessed(benchmark::State& state, size_t floats) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(floats / 4));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(floats * 4));
}

void BM_DispatchRoundTrip16x16(benchmark::State& state) {
  kelvo::Image image(context(), 16, 16, kRGBA);
  const std::vector<float> pixels(16 * 16 * 4, 1.0f);
  image.upload(pixels.data());
  for (auto _ : state) {
    kelvo::ComputeDispatch pass(context(), gainShader());
    pass.write("img", image).uniform("gain", 1.0f);
    pass.submit(1, 1);
  }
}

struct BigImage {
  kelvo::Image image{context(), kWidth, kHeight, kRGBA};
  BigImage() {
    std::vector<float> pixels(kFloats);
    for (size_t i = 0; i < kFloats; ++i) pixels[i] = static_cast<float>(i % 4093) * 0.001f;
    image.upload(pixels.data());
  }
};

void BM_GainGpu24MP(benchmark::State& state) {
  BigImage big;
  for (auto _ : state) {
    kelvo::ComputeDispatch pass(context(), gainShader());
    pass.write("img", big.image).uniform("gain", 1.0f);
    pass.submit((kWidth + 15) / 16, (kHeight + 15) / 16);
  }
  setProcessed(state, kFloats);
}

void BM_GainGpu24MPChunked(benchmark::State& state) {
  BigImage big;
  kelvo::GpuChunkState chunks;
  for (auto _ : state) {
    kelvo::ComputeDispatch pass(context(), gainShader());
    pass.write("img", big.image).uniform("gain", 1.0f);
    pass.submitChunks((kWidth + 15) / 16, (kHeight + 15) / 16, chunks);
  }
  state.counters["chunkRows"] = chunks.rows;
  setProcessed(state, kFloats);
}

// The same multiply on the host, rows split over every hardware thread.
void BM_GainCpu24MP(benchmark::State& state) {
  static kelvo::ThreadPool pool(0, "bench");
  std::vector<float> pixels(kFloats);
  for (size_t i = 0; i < kFloats; ++i) pixels[i] = static_cast<float>(i % 4093) * 0.001f;
  float gain = 1.0f;
  benchmark::DoNotOptimize(gain);
  const size_t blocks = kelvo::ThreadPool::defaultThreadCount() * 4;
  const size_t rowsPerBlock = (kHeight + blocks - 1) / blocks;
  for (auto _ : state) {
    pool.run(blocks, [&](size_t block) {
      const size_t first = block * rowsPerBlock * kWidth * 4;
      const size_t last = std::min<size_t>(kFloats, (block + 1) * rowsPerBlock * kWidth * 4);
      float* p = pixels.data();
      for (size_t i = first; i < last; ++i) p[i] *= gain;
    });
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = static_cast<double>(kelvo::ThreadPool::defaultThreadCount());
  setProcessed(state, kFloats);
}

}  // namespace

BENCHMARK(BM_DispatchRoundTrip16x16)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GainGpu24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GainGpu24MPChunked)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GainCpu24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

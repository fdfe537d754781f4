// The value scale's evidence of a 24-megapixel float32 FITS frame (6000 x 4000), read
// from its big-endian samples as the loader stages them, in megapixels per second: a
// 0-1 light, a dark, a camera frame on a black sky and one whose sky lies above 2,
// each told by rows sampled over it; and two frames whose noise lies near where the
// scales meet, whose bright end is read too: a 0-1 frame, read whole, and a
// background-subtracted camera frame, read to its first star. Beside them a plain copy
// of the same bytes, the least a load does with them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fileIO/fitsFile.h"
#include "fileIO/valueScale.h"
#include "fitsFile.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kMegapixels = kWidth * static_cast<double>(kHeight) / 1e6;

kelvo::FitsInfo floatInfo() {
  kelvo::FitsInfo info;
  info.bitpix = -32;
  info.width = kWidth;
  info.height = kHeight;
  info.bytesPerSample = 4;
  info.isWide = true;
  info.bits = 32;
  info.dataBytes = uint64_t(kWidth) * kHeight * 4;
  info.values = kelvo::FitsValues::Stored;
  return info;
}

// Big-endian samples of a sky with noise and, when `stars` is above 0, that many stars
// of `peak` spread over the frame.
std::string frameBytes(float sky, float noise, int stars, float peak) {
  std::vector<float> values(size_t(kWidth) * kHeight);
  std::mt19937 random(7);
  std::normal_distribution<float> normal(sky, noise);
  for (float& v : values) v = normal(random);
  std::uniform_int_distribution<int> x(8, kWidth - 9), y(8, kHeight - 9);
  for (int k = 0; k < stars; ++k) {
    const int cx = x(random), cy = y(random);
    for (int dy = -4; dy <= 4; ++dy) {
      for (int dx = -4; dx <= 4; ++dx) values[size_t(cy + dy) * kWidth + size_t(cx + dx)] += peak * std::exp(-(dx * dx + dy * dy) / 3.0f);
    }
  }
  return kelvo::test::bigEndian(values);
}

void report(benchmark::State& state) {
  state.counters["MP/s"] =
      benchmark::Counter(kMegapixels * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void evidence(benchmark::State& state, const std::string& bytes) {
  const kelvo::FitsInfo info = floatInfo();
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelvo::fitsScaleEvidence(info, data, kelvo::FitsPlanes::Interleaved));
  }
  report(state);
}

void BM_UnitLight(benchmark::State& state) {
  static const std::string bytes = frameBytes(0.04f, 0.002f, 3000, 0.5f);
  evidence(state, bytes);
}

void BM_Dark(benchmark::State& state) {
  static const std::string bytes = frameBytes(0.3f, 0.4f, 0, 0);
  evidence(state, bytes);
}

void BM_CameraBlackSky(benchmark::State& state) {
  static const std::string bytes = frameBytes(0.3f, 0.4f, 3000, 500);
  evidence(state, bytes);
}

void BM_CameraSky(benchmark::State& state) {
  static const std::string bytes = frameBytes(1200, 30, 3000, 5000);
  evidence(state, bytes);
}

void BM_UnitNearBoundary(benchmark::State& state) {
  static const std::string bytes = frameBytes(0.1f, 0.03f, 3000, 0.9f);
  evidence(state, bytes);
}

void BM_CameraNearBoundary(benchmark::State& state) {
  static const std::string bytes = frameBytes(0, 0.04f, 3000, 30);
  evidence(state, bytes);
}

void BM_Copy(benchmark::State& state) {
  static const std::string bytes = frameBytes(0.04f, 0.002f, 0, 0);
  std::vector<char> target(bytes.size());
  for (auto _ : state) {
    std::memcpy(target.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(target.data());
  }
  report(state);
}

}  // namespace

BENCHMARK(BM_UnitLight)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dark)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CameraBlackSky)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CameraSky)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnitNearBoundary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CameraNearBoundary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();

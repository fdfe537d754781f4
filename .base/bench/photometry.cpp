// Aperture photometry of 2000 stars on a 24-megapixel color frame (6000 x 4000) beside
// photutils on the same positions in three channels: our "measurePhotometry" pass (one
// work group per star, buffers made and read back each time) against photutils'
// aperture and clipped-annulus statistics, run by Debian's Python with its own timer
// in the same run. The ratio is reported as the counter "photutils/ours".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "astrometry/star.h"
#include "benchContext.h"
#include "gpu/gpuChunks.h"
#include "gpu/image.h"
#include "gpu/shader.h"
#include "nodes/colorCalibration/starPhotometry.h"

namespace {

using kelvo::bench::context;

// 6000 * 4000 gives 24 million pixels.
constexpr int kWidth = 6000, kHeight = 4000, kStars = 2000;

struct Field {
  std::vector<float> rgba;
  // Pixel index i is given the centre i + 1, so these values compare directly with FITS
  // coordinates.
  std::vector<float> positions;  // x, y pairs, FITS 1-based
};

// Tinted stars of 1.2-2 px sigma over five magnitudes on a sky with noise.
const Field& field() {
  // The lambda runs once, and both benchmarks share its frame and its positions.
  static const Field made = [] {
    Field f;
    f.rgba.resize(size_t(kWidth) * kHeight * 4);
    std::mt19937 random(23);
    std::normal_distribution<float> noise(0, 0.002f);
    // The sky level differs by channel (0.04, 0.05, 0.06), each with Gaussian noise of sigma
    // 0.002. Alpha is 1.
    for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p) {
      f.rgba[p * 4] = 0.04f + noise(random);
      f.rgba[p * 4 + 1] = 0.05f + noise(random);
      f.rgba[p * 4 + 2] = 0.06f + noise(random);
      f.rgba[p * 4 + 3] = 1;
    }
    std::uniform_real_distribution<double> x(20, kWidth - 20), y(20, kHeight - 20), magnitude(0, 5), width(1.2, 2);
    for (int k = 0; k < kStars; ++k) {
      const double cx = x(random), cy = y(random), s = width(random);
      // Magnitude 0 gives a peak of 0.6, and magnitude 5 gives 0.006, a factor of 100.
      const double amplitude = 0.6 * std::pow(10.0, -0.4 * magnitude(random));
      f.positions.push_back(float(cx));
      f.positions.push_back(float(cy));
      // The reach is five sigma, clamped to the frame. With s = 2 that is 10 px, where the profile
      // has fallen to exp(-12.5) of its peak.
      const int reach = int(std::ceil(5 * s));
      for (int j = std::max(int(cy) - reach, 0); j <= std::min(int(cy) + reach, kHeight - 1); ++j) {
        for (int i = std::max(int(cx) - reach, 0); i <= std::min(int(cx) + reach, kWidth - 1); ++i) {
          const double dx = i + 1 - cx, dy = j + 1 - cy;
          const float v = float(amplitude * std::exp(-(dx * dx + dy * dy) / (2 * s * s)));
          float* at = &f.rgba[(size_t(j) * kWidth + i) * 4];
          // Each star has the tint 0.8 : 1 : 0.9 in red, green and blue.
          at[0] += 0.8f * v;
          at[1] += v;
          at[2] += 0.9f * v;
        }
      }
    }
    return f;
  }();
  return made;
}

// BM_Photutils reads this value to form its ratio, so it must run after BM_MeasurePhotometry, as
// the registration order below arranges.
double ourSeconds = 0;

void BM_MeasurePhotometry(benchmark::State& state) {
  // The upload and shader creation happen once, outside the timed loop.
  kelvo::Image image(context(), kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
  image.upload(field().rgba.data());
  const std::shared_ptr<kelvo::Shader> shader = kelvo::Shader::create(context(), "measurePhotometry");
  kelvo::GpuChunkState chunks;
  std::vector<kelvo::Star> stars(kStars);
  for (int k = 0; k < kStars; ++k) {
    stars[size_t(k)].x = field().positions[size_t(2 * k)];
    stars[size_t(k)].y = field().positions[size_t(2 * k + 1)];
  }
  kelvo::measureStarPhotometry(context(), *shader, chunks, image, stars);  // chunk size learned
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    kelvo::measureStarPhotometry(context(), *shader, chunks, image, stars);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // With UseManualTime, this measured span is what the library records.
    state.SetIterationTime(seconds);
    total += seconds;
  }
  // The mean seconds per iteration, which is the value the ratio divides by.
  ourSeconds = total / double(state.iterations());
  int valid = 0;
  for (const kelvo::Star& star : stars) valid += star.photometryValid ? 1 : 0;
  state.counters["valid"] = valid;
}

void BM_Photutils(benchmark::State& state) {
  // The frame and the positions are written as raw float32 files. The frame takes 6000 * 4000 * 4
  // channels * 4 bytes = 384 MB, and the positions take 2000 * 2 * 4 = 16000 bytes.
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::filesystem::path frame = dir / "kelvo-bench-photometry.f32";
  const std::filesystem::path positions = dir / "kelvo-bench-photometry-xy.f32";
  std::ofstream(frame, std::ios::binary)
      .write(reinterpret_cast<const char*>(field().rgba.data()), std::streamsize(field().rgba.size() * 4));
  std::ofstream(positions, std::ios::binary)
      .write(reinterpret_cast<const char*>(field().positions.data()),
             std::streamsize(field().positions.size() * 4));
  const std::string command = std::string("/usr/bin/python3 ") + KELVO_BENCH_DIR + "/photometry_photutils.py " +
                              frame.string() + " " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " " +
                              positions.string() + " 3";
  for (auto _ : state) {
    double seconds = 0;
    int count = 0;
    FILE* pipe = popen(command.c_str(), "r");
    // The script prints its seconds and its star count. The recorded iteration time is those
    // seconds, not the wall time of the process.
    if (!pipe || std::fscanf(pipe, "%lf %d", &seconds, &count) != 2) {
      if (pipe) pclose(pipe);
      state.SkipWithError("photutils did not run");
      break;
    }
    pclose(pipe);
    state.SetIterationTime(seconds);
    state.counters["stars"] = count;
    // A value above 1 means photutils took longer. For example, 2.4 s against 0.3 s gives 8.
    if (ourSeconds > 0) state.counters["photutils/ours"] = seconds / ourSeconds;
  }
  // The temporary files are removed even after a failure, because break leaves the loop and
  // reaches this line.
  std::filesystem::remove(frame);
  std::filesystem::remove(positions);
}

// Five timed runs for our pass, and a single run for photutils, given the 384 MB file it reads.
BENCHMARK(BM_MeasurePhotometry)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Photutils)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

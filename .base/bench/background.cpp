// Background removal of a 24-megapixel frame (6000 x 4000: a sky gradient with noise
// and stars) at the sample grid's largest setting, 48 boxes per row (48 x 32 boxes):
//
//   BM_BackgroundGpu   ours, whole: sample grid (GPU), fit (host LU), surface (GPU
//                      lattice, bicubic to full size), apply pass (GPU);
//   BM_BackgroundHost  the peer: the same fitted model evaluated on 8 host threads
//                      (the spline summed on the same lattice in double, interpolated
//                      bicubically, subtracted with the same level), fit included,
//                      samples measured once beforehand;
//   BM_BackgroundNode  the node at its own largest setting (40 boxes per row), a new
//                      input hash every time so that it measures, fits and applies;
//   BM_GaussJordanFit  the solver the fit used before (Gauss-Jordan) on the 48-grid
//                      system, beside BM_LuFit, the factorisation that replaced it.
//
// Counters give seconds per step; "host/gpu" is the peer's time over ours for the
// model and apply steps both do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "analyzers/backgroundRbfModel.h"
#include "analyzers/backgroundSamples.h"
#include "analyzers/luFactor.h"
#include "benchContext.h"
#include "common/contentHash.h"
#include "common/threadPool.h"
#include "gpu/computeDispatch.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"
#include "nodes/background/nodeBackground.h"

namespace {

using kelvo::bench::context;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr size_t kPixels = size_t{kWidth} * kHeight;
constexpr int kThreads = 8;
constexpr int kSamples = 48;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Sky of 0.08-0.15 across and down, noise 0.004, a star every ~2000 pixels.
const std::vector<float>& sky() {
  static const std::vector<float> made = [] {
    std::vector<float> rgba(kPixels * 4);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.004f);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (int y = 0; y < kHeight; ++y) {
      const float v = static_cast<float>(y) / kHeight;
      for (int x = 0; x < kWidth; ++x) {
        const float u = static_cast<float>(x) / kWidth;
        float level = 0.08f + 0.05f * u + 0.06f * (v - 0.5f) * (v - 0.5f) + noise(random);
        if (uniform(random) < 0.0005f) level += uniform(random);
        float* p = rgba.data() + (static_cast<size_t>(y) * kWidth + x) * 4;
        p[0] = level * 1.05f, p[1] = level, p[2] = level * 0.95f, p[3] = 1;
      }
    }
    return rgba;
  }();
  return made;
}

kelvo::Image& input() {
  static const std::unique_ptr<kelvo::Image> image = [] {
    auto made = std::make_unique<kelvo::Image>(context(), kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
    made->upload(sky().data());
    return made;
  }();
  return *image;
}

// The samples of the 48-box grid, measured once.
const std::vector<kelvo::BackgroundSample>& samples() {
  static const std::vector<kelvo::BackgroundSample> accepted = [] {
    kelvo::BackgroundSampleGenerator generator(context());
    generator.process(input(), {kSamples, 2.0f});
    return generator.accepted();
  }();
  return accepted;
}

float meanOf(const std::vector<kelvo::BackgroundSample>& accepted) {
  double sum = 0;
  for (const auto& s : accepted) sum += static_cast<double>(s.red) + s.green + s.blue;
  return static_cast<float>(sum / static_cast<double>(accepted.size()));
}

double gpuModelSeconds = 0;
double hostModelSeconds = 0;

void BM_BackgroundGpu(benchmark::State& state) {
  kelvo::GpuContext& gpu = context();
  kelvo::Image& image = input();
  kelvo::BackgroundSampleGenerator generator(gpu);
  kelvo::BackgroundRBFModel model(gpu);
  const std::shared_ptr<kelvo::Shader> apply = kelvo::Shader::create(gpu, "backgroundApply");
  kelvo::ImageRef result = gpu.images().acquireRef("bench.result", kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
  kelvo::GpuChunkState chunks;
  double measure = 0, fit = 0, surface = 0, pass = 0;
  // One run: the four steps, each timed into the totals when `timed`.
  const auto run = [&](bool timed) {
    Clock::time_point t = Clock::now();
    generator.process(image, {kSamples, 2.0f});
    if (timed) measure += since(t);
    t = Clock::now();
    model.fit(generator.accepted(), {0.5f});
    if (timed) fit += since(t);
    t = Clock::now();
    const kelvo::ImageRef background = model.rasterize(kWidth, kHeight);
    if (timed) surface += since(t);
    t = Clock::now();
    kelvo::ComputeDispatch(gpu, *apply)
        .read("u_image", image)
        .read("u_background", *background)
        .write("u_result", *result)
        .uniform("backgroundMean", meanOf(generator.accepted()))
        .over(*result)
        .submitChunks(chunks);
    if (timed) pass += since(t);
  };
  // Warmed first: fresh pool images pay their page faults once, and the chunk states
  // learn their sizes, as they do in the node after its first evaluation.
  run(false);
  for (auto _ : state) run(true);
  const double n = static_cast<double>(state.iterations());
  state.counters["samples"] = static_cast<double>(generator.accepted().size());
  state.counters["lattice"] = model.latticeStep();
  state.counters["measure_s"] = measure / n;
  state.counters["fit_s"] = fit / n;
  state.counters["surface_s"] = surface / n;
  state.counters["apply_s"] = pass / n;
  gpuModelSeconds = (fit + surface + pass) / n;
}

// Runs work(0) .. work(kThreads - 1) on threads of their own, one band each.
template <class Work>
void onThreads(Work work) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (std::thread& thread : threads) thread.join();
}

void BM_BackgroundHost(benchmark::State& state) {
  const std::vector<kelvo::BackgroundSample>& accepted = samples();
  const std::vector<float>& pixels = sky();
  std::vector<float> out(pixels.size());
  kelvo::BackgroundRBFModel model(context());
  const float level = meanOf(accepted) / 3;
  double fit = 0, rest = 0;
  for (auto _ : state) {
    Clock::time_point t = Clock::now();
    model.fit(accepted, {0.5f});
    fit += since(t);
    t = Clock::now();
    // The lattice the GPU path uses: point (i, j) at pixel step * (i - 1, j - 1).
    const int latticeStep = model.latticeStep();
    const int step = kelvo::BackgroundRBFModel::kGridScale * latticeStep;
    const int lw = (kWidth - 1) / step + 4, lh = (kHeight - 1) / step + 4;
    std::vector<double> lattice(static_cast<size_t>(lw) * lh * 3);
    onThreads([&](int t) {
      for (int j = t; j < lh; j += kThreads) {
        for (int i = 0; i < lw; ++i) {
          model.evaluate(static_cast<double>((i - 1) * latticeStep), static_cast<double>((j - 1) * latticeStep),
                         &lattice[(static_cast<size_t>(j) * lw + i) * 3]);
        }
      }
    });
    onThreads([&](int t) {
      const auto weights = [](double f, double w[4]) {
        const double f2 = f * f, f3 = f2 * f;
        w[0] = -0.5 * f3 + f2 - 0.5 * f, w[1] = 1.5 * f3 - 2.5 * f2 + 1;
        w[2] = -1.5 * f3 + 2 * f2 + 0.5 * f, w[3] = 0.5 * f3 - 0.5 * f2;
      };
      for (int y = kHeight * t / kThreads; y < kHeight * (t + 1) / kThreads; ++y) {
        const int cy = y / step + 1;
        double wy[4];
        weights(static_cast<double>(y - (cy - 1) * step) / step, wy);
        for (int x = 0; x < kWidth; ++x) {
          const int cx = x / step + 1;
          double wx[4];
          weights(static_cast<double>(x - (cx - 1) * step) / step, wx);
          double surface[3] = {0, 0, 0};
          for (int b = 0; b < 4; ++b) {
            const double* row = &lattice[(static_cast<size_t>(cy - 1 + b) * lw + (cx - 1)) * 3];
            for (int a = 0; a < 4; ++a) {
              for (int c = 0; c < 3; ++c) surface[c] += wy[b] * wx[a] * row[a * 3 + c];
            }
          }
          const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4;
          for (int c = 0; c < 3; ++c) out[at + c] = static_cast<float>(pixels[at + c] - surface[c] + level);
          out[at + 3] = pixels[at + 3];
        }
      }
    });
    rest += since(t);
    benchmark::DoNotOptimize(out.data());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fit_s"] = fit / n;
  state.counters["surface_apply_s"] = rest / n;
  hostModelSeconds = (fit + rest) / n;
  if (gpuModelSeconds > 0) state.counters["host/gpu"] = hostModelSeconds / gpuModelSeconds;
}

void BM_BackgroundNode(benchmark::State& state) {
  kelvo::GpuContext& gpu = context();
  kelvo::ImageRef image = gpu.images().acquireRef("bench.input", kWidth, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
  image->copyFrom(input());
  kelvo::NodeBackground node(gpu);
  node.setSamples(40);
  uint64_t hash = 1;
  const auto evaluate = [&] {
    kelvo::Frame frame;
    frame.hash = ++hash;
    frame.image = image;
    frame.domain = kelvo::ImageDomain::linear;
    node.input(0).frame = frame;
    node.evaluate();
  };
  evaluate();  // warmed, as above
  for (auto _ : state) {
    evaluate();
    benchmark::DoNotOptimize(node.output(0).frame.hash);
  }
}

// The fit's linear system for the 48-box grid's samples, as the model builds it.
void fitSystem(std::vector<double>& matrix, std::vector<double>& rhs, int& size) {
  const std::vector<kelvo::BackgroundSample>& accepted = samples();
  const size_t n = accepted.size();
  size = static_cast<int>(n + 1);
  matrix.assign(static_cast<size_t>(size) * size, 0.0);
  rhs.assign(static_cast<size_t>(size), 0.0);
  double sum = 0;
  for (size_t j = 0; j < n; ++j) {
    for (size_t k = 0; k < n; ++k) {
      const double dx = std::round(accepted[j].x / 4.0) - std::round(accepted[k].x / 4.0);
      const double dy = std::round(accepted[j].y / 4.0) - std::round(accepted[k].y / 4.0);
      matrix[j * size + k] = kelvo::BackgroundRBFModel::kernel(dx * dx + dy * dy);
      sum += matrix[j * size + k];
    }
    matrix[j * size + n] = matrix[n * size + j] = 1;
    rhs[j] = accepted[j].green;
  }
  for (size_t j = 0; j < n; ++j) matrix[j * size + j] = 1e-4 * sum / static_cast<double>(n);
}

void BM_GaussJordanFit(benchmark::State& state) {
  std::vector<double> system, rhs;
  int n = 0;
  fitSystem(system, rhs, n);
  for (auto _ : state) {
    std::vector<double> a = system, b = rhs, c = rhs, d = rhs;
    for (int j = 0; j < n; ++j) {
      int pivot = j;
      for (int p = j + 1; p < n; ++p) {
        if (std::fabs(a[static_cast<size_t>(p) * n + j]) > std::fabs(a[static_cast<size_t>(pivot) * n + j])) pivot = p;
      }
      double* rowJ = &a[static_cast<size_t>(j) * n];
      if (pivot != j) {
        std::swap_ranges(rowJ + j, rowJ + n, &a[static_cast<size_t>(pivot) * n + j]);
        for (std::vector<double>* v : {&b, &c, &d}) std::swap((*v)[j], (*v)[pivot]);
      }
      const double scale = 1.0 / rowJ[j];
      for (int k = j; k < n; ++k) rowJ[k] *= scale;
      for (std::vector<double>* v : {&b, &c, &d}) (*v)[j] *= scale;
      for (int m = 0; m < n; ++m) {
        if (m == j) continue;
        double* rowM = &a[static_cast<size_t>(m) * n];
        const double factor = rowM[j];
        if (std::fabs(factor) < 1e-12) continue;
        for (int k = j; k < n; ++k) rowM[k] -= factor * rowJ[k];
        for (std::vector<double>* v : {&b, &c, &d}) (*v)[m] -= factor * (*v)[j];
      }
    }
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["size"] = n;
}

void BM_LuFit(benchmark::State& state) {
  std::vector<double> system, rhs;
  int n = 0;
  fitSystem(system, rhs, n);
  kelvo::ThreadPool pool(0, "bench-lu");
  for (auto _ : state) {
    std::vector<double> a = system, b = rhs, c = rhs, d = rhs;
    std::vector<int32_t> pivots;
    kelvo::luFactorise(a, n, pivots, state.range(0) ? &pool : nullptr);
    for (std::vector<double>* v : {&b, &c, &d}) kelvo::luSolve(a, n, pivots, *v);
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["size"] = n;
}

}  // namespace

BENCHMARK(BM_BackgroundGpu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BackgroundHost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BackgroundNode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GaussJordanFit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LuFit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

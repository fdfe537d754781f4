// What knowing lights by their content costs: the fingerprints of 20 raw 16-bit mono
// lights of stars, 6000 x 4000 (KELVO_BENCH_SIDE sets the width, the height is 2/3 of
// it; KELVO_BENCH_LIGHTS the number, the lights past the 20th copies of the first 20),
// taken from the disk's cache (warm) and with the files put out of it first (cold),
// asked ahead as a restore does and one file after the other; a press of Register,
// whose look at the files runs off the window's thread; beside one Register and one
// Integrate of the same lights through the stacker node, warm and cold. Counters: the
// fingerprints' milliseconds per light ("ms_per_light"), the press's milliseconds on
// the window's thread ("press_ms"), the longest task of that thread until the job
// begins ("longest_ms") and the look's milliseconds ("look_ms"), the jobs' seconds
// ("register_s", "integrate_s") and the one-minute load average.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchContext.h"
#include "benchStackerScene.h"
#include "common/threadPool.h"
#include "fitsFile.h"
#include "common/threadQueue.h"
#include "fileIO/sequence.h"
#include "gpu/gpuService.h"
#include "nodes/port.h"
#include "nodes/stacker/lightFingerprint.h"
#include "nodes/stacker/nodeDSOStacker.h"

namespace {

namespace fs = std::filesystem;
using kelvo::bench::context;
using kelvo::bench::load1;

// Lights of their own stars; more are copies of these.
constexpr int kDrawnLights = 20;

int lightCount() {
  const char* count = std::getenv("KELVO_BENCH_LIGHTS");
  return count && std::atoi(count) > 0 ? std::atoi(count) : kDrawnLights;
}

int width() { return kelvo::bench::benchSide(6000); }
int height() { return width() * 2 / 3; }

// A raw 16-bit mono light of stars over a noisy sky, the field shifted by (dx, dy).
std::string writeStarFrame(const fs::path& path, int w, int h, uint32_t seed, double dx, double dy) {
  std::vector<double> image(size_t(w) * h, 1200.0);
  std::mt19937 field(1);
  std::uniform_real_distribution<double> where(0, 1), flux(2000, 40000);
  const double sigma = 1.6;
  for (int n = 0; n < w * h / 16000; ++n) {
    const double x = where(field) * w + dx, y = where(field) * h + dy, f = flux(field);
    for (int py = int(y) - 6; py <= int(y) + 6; ++py) {
      for (int px = int(x) - 6; px <= int(x) + 6; ++px) {
        if (px < 0 || py < 0 || px >= w || py >= h) continue;
        const double r2 = (px - x) * (px - x) + (py - y) * (py - y);
        image[size_t(py) * w + px] += f / (2 * M_PI * sigma * sigma) * std::exp(-r2 / (2 * sigma * sigma));
      }
    }
  }
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 12);
  std::vector<int16_t> samples(image.size());
  for (size_t i = 0; i < image.size(); ++i)
    samples[i] = int16_t(int(std::clamp(std::round(image[i] + noise(random)), 0.0, 65535.0)) - 32768);
  kelvo::test::writeFitsFile(path, kelvo::test::imageCards(16, w, h, 0, {kelvo::test::fitsCard("BZERO", "32768")}),
                             kelvo::test::bigEndian(samples));
  return path.string();
}

struct Scene {
  fs::path dir = fs::temp_directory_path() / "kelvo-bench-stacker-fingerprint";
  std::vector<std::string> lights;
  Scene() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int k = 0; k < lightCount(); ++k) {
      const fs::path path = dir / ("light" + std::to_string(k) + ".fit");
      if (k < kDrawnLights) {
        writeStarFrame(path, width(), height(), k, 8 * std::sin(k), 6 * std::cos(k));
      } else {
        fs::copy_file(lights[size_t(k % kDrawnLights)], path);
      }
      lights.push_back(path.string());
    }
  }
  ~Scene() { fs::remove_all(dir); }
};

const Scene& scene() {
  static const Scene made;
  return made;
}

// Written back and put out of the system's cache, so that the next read comes from the disk.
void evict(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// state.range(0): 1 cold, 0 warm; state.range(1): 1 asked ahead, 0 one file after the other.
void LightFingerprints(benchmark::State& state) {
  const Scene& s = scene();
  const kelvo::Sequence lights(s.lights);
  const bool cold = state.range(0) != 0, ahead = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (cold) evict(s.lights);
    state.counters["load1"] = load1();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (ahead) {
      benchmark::DoNotOptimize(kelvo::lightFingerprints(lights));
    } else {
      for (const std::string& light : s.lights) benchmark::DoNotOptimize(kelvo::lightFingerprint(light));
    }
    state.counters["ms_per_light"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
        double(s.lights.size());
  }
}

// state.range(0): 1 cold, 0 warm. One Register, then one Integrate of its frames.
void StackerJobs(benchmark::State& state) {
  const Scene& s = scene();
  kelvo::ThreadQueue main, background;
  main.startPassive("main");
  background.start("background", false);
  kelvo::ThreadPool pool(2);
  kelvo::GpuService service(&main);
  service.start("gpu");
  kelvo::Port port;
  const auto idle = [](const kelvo::NodeDSOStacker& node) {
    return node.phase() == kelvo::NodeDSOStacker::idle && !node.integrateTicketHeld() && !node.operationPending();
  };
  for (auto _ : state) {
    state.PauseTiming();
    if (state.range(0) != 0) evict(s.lights);
    state.counters["load1"] = load1();
    port.sequence = std::make_shared<kelvo::Sequence>(s.lights);
    auto node = std::make_unique<kelvo::NodeDSOStacker>(context(), main, background, pool, service);
    node->input(0).source = &port;
    state.ResumeTiming();
    const auto run = [&](const std::function<void()>& begin) {
      const auto start = std::chrono::steady_clock::now();
      begin();
      do {
        main.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      } while (!idle(*node));
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    state.counters["register_s"] = run([&] { node->start(); });
    if (!node->registered()) {
      state.SkipWithError("not registered");
      break;
    }
    state.counters["integrate_s"] = run([&] { node->startIntegrate(); });
    if (!node->stack()) {
      state.SkipWithError("not integrated");
      break;
    }
    state.PauseTiming();
    node.reset();
    state.ResumeTiming();
  }
  background.stop(false);
  service.stop(false);
  main.stop(true);
}

// state.range(0): 1 cold, 0 warm. A press of Register on the lights: how long the
// window's thread is held by the press and by each task until the job begins, and how
// long the look at the files takes; the job is cancelled then.
void RegisterPress(benchmark::State& state) {
  const Scene& s = scene();
  kelvo::ThreadQueue main, background;
  main.startPassive("main");
  background.start("background", false);
  kelvo::ThreadPool pool(2);
  kelvo::GpuService service(&main);
  service.start("gpu");
  kelvo::Port port;
  port.sequence = std::make_shared<kelvo::Sequence>(s.lights);
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (auto _ : state) {
    state.PauseTiming();
    if (state.range(0) != 0) evict(s.lights);
    state.counters["load1"] = load1();
    auto node = std::make_unique<kelvo::NodeDSOStacker>(context(), main, background, pool, service);
    node->input(0).source = &port;
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    node->start();
    double longest = ms(Clock::now() - start);
    state.counters["press_ms"] = longest;
    while (node->phase() == kelvo::NodeDSOStacker::checking) {
      const Clock::time_point task = Clock::now();
      main.pump();
      longest = std::max(longest, ms(Clock::now() - task));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.counters["look_ms"] = ms(Clock::now() - start);
    state.counters["longest_ms"] = longest;
    state.PauseTiming();
    node->requestCancel();
    while (node->phase() != kelvo::NodeDSOStacker::idle) {
      main.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    node.reset();
    state.ResumeTiming();
  }
  background.stop(false);
  service.stop(false);
  main.stop(true);
}

BENCHMARK(LightFingerprints)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"cold", "ahead"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(RegisterPress)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("cold")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(StackerJobs)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("cold")
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

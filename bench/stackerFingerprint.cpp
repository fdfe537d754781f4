// What knowing lights by their content costs: the fingerprints of 20 raw 16-bit lights
// of 6000 x 4000 (KELVO_BENCH_SIDE sets the width, the height is 2/3 of it) taken from
// the disk's cache (warm) and with the files put out of it first (cold), asked ahead
// as a restore does and one file after the other; beside one Register and one
// Integrate of the same lights through the stacker node, warm and cold. Counters: the
// fingerprints' milliseconds per light ("ms_per_light") and the one-minute load average.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchContext.h"
#include "benchStackerScene.h"
#include "common/threadPool.h"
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

constexpr int kLights = 20;

int width() { return kelvo::bench::benchSide(6000); }
int height() { return width() * 2 / 3; }

struct Scene {
  fs::path dir = fs::temp_directory_path() / "kelvo-bench-stacker-fingerprint";
  std::vector<std::string> lights;
  Scene() {
    fs::remove_all(dir);
    fs::create_directories(dir / "cache");
    for (int k = 0; k < kLights; ++k) {
      lights.push_back(kelvo::bench::writeNoiseFrame(dir / ("light" + std::to_string(k) + ".fit"), width(), height(),
                                                     1200, k, true));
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
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kLights;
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
    if (!node->registered()) state.SkipWithError("not registered");
    state.counters["integrate_s"] = run([&] { node->startIntegrate(); });
    if (!node->stack()) state.SkipWithError("not integrated");
    state.PauseTiming();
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
BENCHMARK(StackerJobs)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("cold")
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

#pragma once
// An idle reference for benchmarks timed on a shared machine. A fixed amount of
// CPU-bound arithmetic is split over the cores this process may use (as lavapipe
// spreads a pass over its threads) and timed before and after a benchmark's loop; the
// same work on an idle machine takes the time of one uncontended core (the fastest of
// short single-thread bursts) spread over all the machine's cores. The ratio of the
// two, `idleScale`, is how much slower parallel work runs now than idle, and the
// benchmark's time per iteration divided by it is its idle estimate, `idle_ms`.
// The estimate takes the work to spread over every core; lavapipe's passes do not
// wholly (their set-up, their ends, the submitting thread), so for them it reads
// low: beside figures taken on a quiet machine, about half (docs/gpu-performance.md).
// Benchmark threads only; each measure takes some tens of milliseconds.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace kelvo::bench {

class IdleScale {
public:
  // Rounds of the reference work, in all, and in one single-thread burst.
  static constexpr uint64_t kRounds = 1u << 22;
  static constexpr uint64_t kBurstRounds = 1u << 14;

  explicit IdleScale(benchmark::State& state) : state_(state) {
    scale_ = measure();
    start_ = Clock::now();
  }

  // Call right after the benchmark's loop: sets "idleScale" and "idle_ms".
  void report() {
    const double loopMs = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    const double scale = (scale_ + measure()) / 2;
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state_.iterations(), 1));
    state_.counters["idleScale"] = scale;
    state_.counters["idle_ms"] = loopMs / iterations / scale;
  }

  // The ratio of the reference's time now to its idle time.
  static double measure() {
    const double idle = idleMs();
    std::array<double, 3> now{};
    for (double& ms : now) ms = parallelMs();
    std::sort(now.begin(), now.end());
    return now[1] / idle;
  }

private:
  using Clock = std::chrono::steady_clock;

  // Float arithmetic on a block that stays in the first-level cache, in vector lanes
  // as shader code runs; the result is kept so that nothing is left out.
  static float work(uint64_t rounds) {
    std::array<float, 256> block{};
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i) * 1e-3f;
    for (uint64_t r = 0; r < rounds; ++r) {
      for (float& v : block) v = v * 0.999f + 0.001f;
    }
    float sum = 0;
    for (const float v : block) sum += v;
    return sum;
  }

  static double timeMs(uint64_t rounds) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(work(rounds));
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  // The cores this process may run on: lavapipe starts as many threads.
  static unsigned usableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<unsigned>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
    return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
  }

  // The whole work on an idle machine: the fastest burst's rate on every core.
  static double idleMs() {
    double fastest = timeMs(kBurstRounds);
    for (int i = 0; i < 24; ++i) fastest = std::min(fastest, timeMs(kBurstRounds));
    const double cores = static_cast<double>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
    return fastest * static_cast<double>(kRounds / kBurstRounds) / cores;
  }

  // The whole work now, split over the usable cores.
  static double parallelMs() {
    const unsigned threads = usableCores();
    const uint64_t share = kRounds / threads;
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back([share] { benchmark::DoNotOptimize(work(share)); });
    for (std::thread& worker : workers) worker.join();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  benchmark::State& state_;
  double scale_ = 1;
  Clock::time_point start_;
};

}  // namespace kelvo::bench

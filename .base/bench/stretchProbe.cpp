// The whole of `kelvo-probe stretch` on a 24-megapixel 16-bit FITS frame (6000 x 4000):
// a fresh process that loads the file through the Image node, fits and runs the
// Stretch node, and writes an 8-bit PNG. The counters split each run as the probe
// reports it: "auto" is the fit, timed apart; "withoutAuto" is the rest of the run
// (process start, load, stretch, save), the figure to set beside other tools that are
// given the fitted parameters.
// Beside it, `kelvo-probe picture` on the same frame: a fresh process from its start to
// the first picture drawn off screen (the device, the application with its default
// flow, the file opened and its first frame), its settings and caches in a temporary
// folder of its own. The counters give the probe's own seconds to each step.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "benchLog.h"
#include "common/json.h"
#include "fitsFile.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A sky: background near 1200 ADU with noise, a gentle gradient and stars.
const std::string& framePath() {
  static const std::string path = [] {
    kelvo::bench::logErrorsOnly();
    const std::string p = (fs::temp_directory_path() / "kelvo-bench-stretch-24mp.fits").string();
    std::vector<int16_t> samples(static_cast<size_t>(kWidth) * kHeight);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 25.0f);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        float adu = 1200 + 0.02f * x + noise(random);
        if (uniform(random) < 0.0005f) adu += 60000 * uniform(random);
        const float clamped = std::fmin(std::fmax(adu, 0.0f), 65535.0f);
        samples[static_cast<size_t>(y) * kWidth + x] = static_cast<int16_t>(static_cast<int32_t>(clamped) - 32768);
      }
    }
    using kelvo::test::fitsCard;
    kelvo::test::writeFitsFile(
        p, kelvo::test::imageCards(16, kWidth, kHeight, 0, {fitsCard("BZERO", "32768"), fitsCard("BSCALE", "1")}),
        kelvo::test::bigEndian(samples));
    return p;
  }();
  return path;
}

std::string probePath() { return (fs::read_symlink("/proc/self/exe").parent_path() / "kelvo-probe").string(); }

// Runs the probe, after the environment assignments given; its JSON report, or null
// when it failed.
kelvo::json::value runProbe(const std::string& arguments, const std::string& environment = {}) {
  FILE* pipe = popen((environment + "'" + probePath() + "' " + arguments).c_str(), "r");
  if (!pipe) return {};
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  const int status = pclose(pipe);
  kelvo::json::value report;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !report.from_string(text.c_str())) return {};
  return report;
}

void BM_ProbeLoadStretchSavePng(benchmark::State& state) {
  static const char* const kModes[] = {"mtf", "asinh", "ghs"};
  const std::string out = (fs::temp_directory_path() / "kelvo-bench-stretch.png").string();
  const std::string arguments = "stretch '" + framePath() + "' --mode " + kModes[state.range(0)] + " --auto -o '" +
                                out + "'";
  double fit = 0;
  double rest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const kelvo::json::value report = runProbe(arguments);
    const double whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (report.get_type() != kelvo::json::type::object) {
      state.SkipWithError("kelvo-probe stretch failed");
      break;
    }
    fit += report("seconds")("auto").as_double();
    rest += whole - report("seconds")("auto").as_double();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["auto_ms"] = runs > 0 ? 1000 * fit / runs : 0;
  state.counters["withoutAuto_ms"] = runs > 0 ? 1000 * rest / runs : 0;
}

void BM_ProbeFirstPicture(benchmark::State& state) {
  const fs::path home = fs::temp_directory_path() / "kelvo-bench-picture";
  fs::create_directories(home);
  const std::string folders = "XDG_DATA_HOME='" + (home / "data").string() + "' XDG_CONFIG_HOME='" +
                              (home / "config").string() + "' XDG_CACHE_HOME='" + (home / "cache").string() + "' ";
  const std::string arguments = "picture '" + framePath() + "'";
  double device = 0;
  double application = 0;
  double picture = 0;
  for (auto _ : state) {
    const kelvo::json::value report = runProbe(arguments, folders);
    if (report.get_type() != kelvo::json::type::object) {
      state.SkipWithError("kelvo-probe picture failed");
      break;
    }
    device += report("seconds")("device").as_double();
    application += report("seconds")("application").as_double();
    picture += report("seconds")("picture").as_double();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["device_ms"] = runs > 0 ? 1000 * device / runs : 0;
  state.counters["application_ms"] = runs > 0 ? 1000 * application / runs : 0;
  state.counters["picture_ms"] = runs > 0 ? 1000 * picture / runs : 0;
}

BENCHMARK(BM_ProbeFirstPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK(BM_ProbeLoadStretchSavePng)
    ->ArgName("mode")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

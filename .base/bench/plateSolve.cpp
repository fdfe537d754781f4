// Hinted plate solves on the synthetic sky of build/bin/solve-fixture beside ASTAP's
// astap_cli on the same field and database, in one run:
//   case 0: a 2000 x 2000 field at 2"/px hinted 1 degree off, 5 degree search radius;
//   case 1: a 2000 x 1500 field at 2"/px hinted 3.7 degrees off, 5 degree search radius;
//   case 2: case 0's field in unit range with 35 times its noise, clipped at 0 (the sky at
//           0.04, the luminance's noise about 0.016): noise should cost no more than a few
//           times case 0.
// BM_SolveInProcess is the solver alone on the field's luminance; BM_ProbeSolve the
// whole `kelvo-probe solve` process through the application's hinted solve and its
// installed database (start-up and reading the FITS file included); BM_AstapSolve the
// whole astap_cli process. BM_AstapSolve reports "probe/astap", the ratio of the
// mean whole-process times of the same case.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "astrometry/plateSolver/solve.h"
#include "benchLog.h"
#include "fileIO/fitsReader.h"

namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  const char* fixtureArguments;  // after the folder
  int width, height;
};

constexpr Case kCases[] = {{"square-1deg", "1 --field 2000 2000 2", 2000, 2000},
                           {"offset-3.7deg", "3.7", 2000, 1500},
                           {"noisy-unit", "1 --field 2000 2000 2 --noise 700 --unit", 2000, 2000}};
constexpr double kArcsecPerPixel = 2;
constexpr double kRadiusDeg = 5;

fs::path binDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

bool run(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The case's folder: field.fits, the database in db/ (d05, and h18 for ASTAP), the
// same database installed in data/Kelvo/astap_catalog, and the hint; written once.
struct Fixture {
  fs::path folder;
  double raDeg = 0, decDeg = 0;
  bool ok = false;
};

const Fixture& fixture(size_t index) {
  static std::map<size_t, Fixture> made;
  auto found = made.find(index);
  if (found != made.end()) return found->second;
  kelvo::bench::logErrorsOnly();
  Fixture f;
  f.folder = fs::temp_directory_path() / (std::string("kelvo-bench-solve-") + kCases[index].name);
  fs::remove_all(f.folder);
  if (run(quoted(binDir() / "solve-fixture") + " " + quoted(f.folder) + " " + kCases[index].fixtureArguments)) {
    const fs::path catalog = f.folder / "data" / "Kelvo" / "astap_catalog";
    fs::create_directories(catalog);
    for (const auto& entry : fs::directory_iterator(f.folder / "db")) {
      if (entry.path().filename().string().rfind("d05_", 0) == 0) {
        fs::create_hard_link(entry.path(), catalog / entry.path().filename());
      }
    }
    std::ifstream(f.folder / "hint.txt") >> f.raDeg >> f.decDeg;
    f.ok = f.raDeg != 0;
  }
  return made.emplace(index, f).first->second;
}

// Mean whole-process seconds of the probe per case, for the ratio.
std::map<size_t, double> probeSeconds;

void BM_SolveInProcess(benchmark::State& state) {
  const Fixture& f = fixture(size_t(state.range(0)));
  if (!f.ok) {
    state.SkipWithError("solve-fixture failed");
    return;
  }
  kelvo::plateSolver::SolveInput input;
  kelvo::readFitsLuminance((f.folder / "field.fits").string(), input.width, input.height, input.pixels);
  input.hint.raHours = f.raDeg / 15;
  input.hint.decDeg = f.decDeg;
  input.hint.scaleDegPerPixel = kArcsecPerPixel / 3600;
  input.hint.hasRaDec = input.hint.hasScale = true;
  input.searchRadiusDeg = kRadiusDeg;
  input.catalogDir = (f.folder / "db").string();
  const std::atomic<bool> cancel = false;
  for (auto _ : state) {
    const kelvo::plateSolver::SolveResult r = kelvo::plateSolver::solve(input, cancel);
    if (!r.solved) {
      state.SkipWithError(r.error.c_str());
      break;
    }
  }
}

void BM_ProbeSolve(benchmark::State& state) {
  const size_t index = size_t(state.range(0));
  const Fixture& f = fixture(index);
  if (!f.ok) {
    state.SkipWithError("solve-fixture failed");
    return;
  }
  char hint[96];
  std::snprintf(hint, sizeof hint, " %.10g %.10g %g %g", f.raDeg, f.decDeg, kArcsecPerPixel, kRadiusDeg);
  const std::string command = "env XDG_DATA_HOME=" + quoted(f.folder / "data") + " " +
                              quoted(binDir() / "kelvo-probe") + " solve " + quoted(f.folder / "field.fits") + hint;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!run(command)) {
      state.SkipWithError("kelvo-probe solve failed");
      break;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (state.iterations() > 0) probeSeconds[index] = total / double(state.iterations());
}

void BM_AstapSolve(benchmark::State& state) {
  const size_t index = size_t(state.range(0));
  const Fixture& f = fixture(index);
  if (!f.ok || !fs::exists("/usr/bin/astap_cli")) {
    state.SkipWithError("fixture or astap_cli missing");
    return;
  }
  char hint[160];
  std::snprintf(hint, sizeof hint, " -ra %.10g -spd %.10g -fov %.10g -r %g", f.raDeg / 15, f.decDeg + 90,
                kArcsecPerPixel * kCases[index].height / 3600, kRadiusDeg);
  const std::string command =
      "astap_cli -f " + quoted(f.folder / "field.fits") + " -d " + quoted(f.folder / "db") + hint;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!run(command)) {
      state.SkipWithError("astap_cli failed");
      break;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const auto probe = probeSeconds.find(index);
  if (state.iterations() > 0 && probe != probeSeconds.end()) {
    state.counters["probe/astap"] = probe->second / (total / double(state.iterations()));
  }
}

// Every case, in milliseconds of wall time.
void everyCase(benchmark::internal::Benchmark* b) {
  b->ArgName("case")->DenseRange(0, int(std::size(kCases)) - 1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The probe's case first, then ASTAP's, so that each ratio is taken in one run.
BENCHMARK(BM_SolveInProcess)->Apply(everyCase);
BENCHMARK(BM_ProbeSolve)->Apply(everyCase)->Iterations(5);
BENCHMARK(BM_AstapSolve)->Apply(everyCase)->Iterations(5);

}  // namespace

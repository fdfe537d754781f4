// The integrators beside their peers on 20 frames of 2000 x 2000 (KELVO_BENCH_SIDE
// overrides the side), alternating ours and the peer, three rounds each:
//   kappa:   PlacedKappaIntegration over identity-registered 16-bit FITS frames, each
//            frame read and placed once (the placed frames in the scratch file, as the
//            stacker keeps frames this large), the result written as FITS, beside
//            siril-cli stacking the same frames (already converted to its sequence)
//            with "rej s 3 3 -nonorm" (whole process, start-up included);
//   drizzle: CfaDrizzleStack at 2x, pixfrac 0.8, of dithered raw RGGB frames read
//            raw for every pass and strip, the result read back, beside python3-drizzle
//            (one tdriz per frame and color, no rejection; its own timer).
// Counters: the peer's time over ours ("peer/ours", above 1 means we are faster) and
// the one-minute load average at the start of each run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "astrometry/frameAstrometry.h"
#include "benchContext.h"
#include "benchStackerScene.h"
#include "common/platform.h"
#include "fileIO/fitsWriter.h"
#include "fileIO/frameReader.h"
#include "fileIO/sequence.h"
#include "fitsFile.h"
#include "gpu/gpuBatch.h"
#include "gpu/image.h"
#include "stacking/cfaDrizzleStack.h"
#include "stacking/placedKappaIntegration.h"

namespace {

namespace fs = std::filesystem;
using kelvo::bench::context;
using kelvo::bench::load1;

constexpr int kFrames = 20;

int side() { return kelvo::bench::benchSide(2000); }

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Frames {
  fs::path dir;
  std::vector<std::string> paths;
  std::vector<kelvo::vec2> shifts;
};

// 16-bit frames of sky noise with a ray in one; `bayer` makes them RGGB mosaics.
Frames writeFrames(const char* name, bool bayer) {
  Frames f;
  f.dir = fs::temp_directory_path() / ("kelvo-bench-stacking-" + std::string(name));
  fs::remove_all(f.dir);
  fs::create_directories(f.dir);
  const int n = side();
  std::mt19937 random(5);
  std::normal_distribution<double> noise(6000, 300);
  std::uniform_real_distribution<double> shift(-2, 2);
  for (int k = 0; k < kFrames; ++k) {
    std::vector<int16_t> samples(size_t(n) * n);
    for (int16_t& s : samples) s = int16_t(std::clamp(int(noise(random)), 0, 65535) - 32768);
    if (k == 3) samples[size_t(n / 2) * n + n / 3] = int16_t(65535 - 32768);
    std::vector<std::string> cards = {kelvo::test::fitsCard("BZERO", "32768")};
    if (bayer) {
      cards.push_back(kelvo::test::fitsCard("BAYERPAT", "'RGGB'"));
      cards.push_back(kelvo::test::fitsCard("ROWORDER", "'TOP-DOWN'"));
    }
    char file[32];
    std::snprintf(file, sizeof file, "f%02d.fit", k + 1);
    f.paths.push_back((f.dir / file).string());
    f.shifts.push_back({float(shift(random)), float(shift(random))});
    kelvo::test::writeFitsFile(f.paths.back(), kelvo::test::imageCards(16, n, n, 0, cards),
                               kelvo::test::bigEndian(samples));
  }
  return f;
}

const Frames& kappaFrames() {
  static const Frames frames = [] {
    Frames f = writeFrames("kappa", false);
    std::ofstream(f.dir / "convert.ssf") << "requires 1.0.0\nconvert f -out=seq\n";
    std::ofstream(f.dir / "stack.ssf") << "requires 1.0.0\ncd seq\nstack f_ rej s 3 3 -nonorm -out=../siril\n";
    const std::atomic<bool> cancel{false};
    kelvo::runProcess("/usr/bin/siril-cli", {"-d", f.dir.string(), "-s", (f.dir / "convert.ssf").string()}, f.dir,
                      cancel);
    return f;
  }();
  return frames;
}

const Frames& drizzleFrames() {
  static const Frames frames = writeFrames("drizzle", true);
  return frames;
}

double kappaSeconds = 0;
double drizzleSeconds = 0;

void BM_KappaOurs(benchmark::State& state) {
  const Frames& f = kappaFrames();
  kelvo::Sequence sequence(f.paths);
  kelvo::FrameReader reader(context());
  kelvo::PlacedKappaIntegration stack(context(), 0);
  const kelvo::KappaFrameSource source = [&](int i, kelvo::GpuBatch&) {
    const kelvo::LoadedFrame frame = reader.load(sequence, i, kelvo::FrameLoad::Demosaic, nullptr, nullptr);
    reader.stage(sequence, (i + 1) % kFrames);
    return frame.image;
  };
  for (auto _ : state) {
    state.counters["load1"] = load1();
    const auto start = std::chrono::steady_clock::now();
    stack.begin(std::vector<kelvo::KappaFrame>(kFrames), side(), side(), 3.0f, {0, 0, 0});
    for (int pass = 0; pass < 3; ++pass) {
      for (int i = 0; i < kFrames; ++i) stack.step(pass, i, source, nullptr);
    }
    kelvo::ImageRef result = stack.finalize(nullptr);
    kelvo::writeFits((f.dir / "ours.fit").string(), *result, kelvo::FrameAstrometry{});
    kappaSeconds = seconds(start);
    state.SetIterationTime(kappaSeconds);
  }
}

void BM_KappaSiril(benchmark::State& state) {
  const Frames& f = kappaFrames();
  const std::atomic<bool> cancel{false};
  for (auto _ : state) {
    state.counters["load1"] = load1();
    const auto start = std::chrono::steady_clock::now();
    const kelvo::ProcessResult r = kelvo::runProcess(
        "/usr/bin/siril-cli", {"-d", f.dir.string(), "-s", (f.dir / "stack.ssf").string()}, f.dir, cancel);
    const double taken = seconds(start);
    if (r.exitCode != 0) {
      state.SkipWithError("siril-cli failed");
      break;
    }
    state.SetIterationTime(taken);
    if (kappaSeconds > 0) state.counters["peer/ours"] = taken / kappaSeconds;
  }
}

void BM_DrizzleOurs(benchmark::State& state) {
  const Frames& f = drizzleFrames();
  kelvo::Sequence sequence(f.paths);
  kelvo::FrameReader reader(context());
  kelvo::CfaDrizzleStack stack(context());
  for (auto _ : state) {
    state.counters["load1"] = load1();
    const auto start = std::chrono::steady_clock::now();
    stack.begin(side(), side(), 2, 0.8f, 3.0f, {0, 0, 0});
    kelvo::ImageRef result;
    for (int s = 0; s < stack.stripCount(); ++s) {
      stack.beginStrip(s);
      for (int pass = 0; pass < 3; ++pass) {
        if (pass == 2) stack.prepareClip();
        for (int i = 0; i < kFrames; ++i) {
          const kelvo::LoadedFrame frame = reader.load(sequence, i, kelvo::FrameLoad::Raw, nullptr, nullptr);
          reader.stage(sequence, (i + 1) % kFrames);
          kelvo::mat3 placed;
          placed.m[6] = f.shifts[i].x;
          placed.m[7] = f.shifts[i].y;
          auto run = pass == 0 ? &kelvo::CfaDrizzleStack::stats
                     : pass == 1 ? &kelvo::CfaDrizzleStack::refine
                                 : &kelvo::CfaDrizzleStack::clip;
          (stack.*run)(frame.image, placed, {0, 0}, {0, 0, 0}, 1, 1, frame.phaseX, frame.phaseY, nullptr, nullptr,
                       nullptr);
        }
      }
      result = stack.finalizeStrip(nullptr);
    }
    stack.releaseScratch();
    std::vector<float> pixels(size_t(result->width()) * result->height() * 4);
    result->readback(pixels.data());
    drizzleSeconds = seconds(start);
    state.SetIterationTime(drizzleSeconds);
    state.counters["strips"] = stack.stripCount();
  }
}

void BM_DrizzlePython(benchmark::State& state) {
  const Frames& f = drizzleFrames();
  std::string command = std::string("/usr/bin/python3 ") + KELVO_BENCH_DIR + "/stacking_drizzle.py 2 0.8";
  for (size_t i = 0; i < f.paths.size(); ++i) {
    command += " " + f.paths[i] + " " + std::to_string(f.shifts[i].x) + " " + std::to_string(f.shifts[i].y);
  }
  for (auto _ : state) {
    state.counters["load1"] = load1();
    double taken = 0;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe || std::fscanf(pipe, "%lf", &taken) != 1) {
      if (pipe) pclose(pipe);
      state.SkipWithError("python3-drizzle did not run");
      break;
    }
    pclose(pipe);
    state.SetIterationTime(taken);
    if (drizzleSeconds > 0) state.counters["peer/ours"] = taken / drizzleSeconds;
  }
}

// Ours and the peer alternate, three rounds of each pair.
const bool registered = [] {
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("kappa/ours", BM_KappaOurs)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("kappa/siril", BM_KappaSiril)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
  }
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("drizzle/ours", BM_DrizzleOurs)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("drizzle/python", BM_DrizzlePython)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  return true;
}();

}  // namespace

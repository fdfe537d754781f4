// Stepping through a stacker's frame strip as a held arrow key does: bursts of 100 steps
// delivered between two passes of the loop, on 16 lights of 3000 x 2250 (KELVO_BENCH_SIDE
// sets the width), on an idle program and while the stacker integrates them. Counters:
// "load_ms", one step on an idle program until its frame is shown (the median of five);
// "burst_ms", the 100 steps on the calling thread; "shown_ms", from the burst's end until
// the last frame chosen is shown (pumping "main" as the loop does), and the same in frame
// loads ("shown_loads"); "frames", the frames handed to the viewport for the burst; with
// a burst at every pass of the loop during an integration: "stack_s" (the integration
// alone, the strip open) and "stack_burst_s" (until the stack closes the strip), the
// longest pass ("pass_max_ms"), the frames handed over meanwhile ("stack_frames"); and
// the one-minute load average at the start.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchContext.h"
#include "benchStackerScene.h"
#include "common/json.h"
#include "common/threadPool.h"
#include "common/threadQueue.h"
#include "fileIO/sequence.h"
#include "gpu/gpuService.h"
#include "nodes/operationQueue.h"
#include "nodes/preview/framePreview.h"
#include "nodes/stacker/nodeDSOStacker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelvo::bench::context;
using kelvo::bench::load1;
using kelvo::bench::matchedRegistration;
using kelvo::bench::writeNoiseFrame;

constexpr int kLights = 16;
constexpr int kBurst = 100;

int width() { return kelvo::bench::benchSide(3000); }
int height() { return width() * 3 / 4; }

double millis(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Scene {
  fs::path dir = fs::temp_directory_path() / "kelvo-bench-strip-burst";
  std::vector<std::string> lights;
  Scene() {
    fs::remove_all(dir);
    fs::create_directories(dir / "cache");
    for (int k = 0; k < kLights; ++k) lights.push_back(writeNoiseFrame(dir / ("light" + std::to_string(100 + k) + ".fit"), width(), height(), 1200, k, false));
  }
  ~Scene() { fs::remove_all(dir); }
};

// A strip that only routes: what it would show is read from the owner when needed.
class PlainStrip : public kelvo::ui::FrameStripDisplay {
public:
  void bind(kelvo::ui::FrameStripOwner* value) override { owner = value; }
  kelvo::ui::FrameStripOwner* owner = nullptr;
};

// One step of a burst: three forward, two back.
int stepOf(int k) { return k % 5 < 3 ? 1 : -1; }

void StripBurst(benchmark::State& state) {
  static const Scene scene;
  kelvo::GpuContext& gpu = context();
  kelvo::ThreadQueue main, background;
  main.startPassive("main");
  background.start("background", false);
  kelvo::ThreadPool pool(2);
  kelvo::GpuService service(&main);
  service.start("gpu");

  kelvo::Port lights;
  lights.sequence = std::make_shared<kelvo::Sequence>(scene.lights);
  auto stacker = std::make_unique<kelvo::NodeDSOStacker>(gpu, main, background, pool, service);
  stacker->input(0).source = &lights;
  matchedRegistration(scene.lights, stacker->inputsHash(), false, 0.02f).to_bson_file((scene.dir / "cache" / "registration.bson").string());
  stacker->setCacheDirectory((scene.dir / "cache").string());
  if (!stacker->registered()) {
    state.SkipWithError("registration not restored");
    return;
  }
  kelvo::OperationQueue operations;
  stacker->setOperationQueue(&operations);

  kelvo::FramePreview preview(gpu);
  PlainStrip strip;
  int frames = 0;
  const auto attach = [&] {
    stacker->attachStrip(
        strip, preview, [&](const kelvo::Frame*) { ++frames; },
        [&](const kelvo::Port*) { stacker->detachStrip(); });
  };
  // Pumps "main" as the loop does until frame `index` is shown.
  const auto pumpUntilShown = [&](int index) {
    while (!(strip.owner && preview.index() == index && preview.frame().image)) {
      main.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  // The strip open on frame 0, nothing in flight.
  const auto reopen = [&] {
    if (!strip.owner) attach();
    stacker->jumpStrip(false);
    pumpUntilShown(0);
  };
  // Integrates with `pass` run at every pass of the loop; the seconds until the job
  // and its closing of the strip are over.
  const auto integrate = [&](const std::function<void()>& pass) {
    const auto start = Clock::now();
    stacker->startIntegrate();
    while (stacker->phase() != kelvo::NodeDSOStacker::idle || stacker->integrateTicketHeld()) {
      if (pass) pass();
      main.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    main.pump();
    return millis(start) / 1000;
  };

  for (auto _ : state) {
    state.counters["load1"] = load1();
    reopen();
    std::vector<double> loads;
    for (int index = 1; index <= 5; ++index) {
      const auto step = Clock::now();
      stacker->stepStrip(1);
      pumpUntilShown(index);
      loads.push_back(millis(step));
    }
    std::sort(loads.begin(), loads.end());
    const double load = loads[loads.size() / 2];

    reopen();
    int last = 0;
    frames = 0;
    auto start = Clock::now();
    for (int k = 0; k < kBurst; ++k) {
      stacker->stepStrip(stepOf(k));
      last = std::clamp(last + stepOf(k), 0, kLights - 1);
    }
    const double burst = millis(start);
    start = Clock::now();
    pumpUntilShown(last);
    const double shown = millis(start);
    state.counters["load_ms"] = load;
    state.counters["burst_ms"] = burst;
    state.counters["shown_ms"] = shown;
    state.counters["shown_loads"] = shown / load;
    state.counters["frames"] = frames;

    reopen();
    state.counters["stack_s"] = integrate({});
    reopen();
    frames = 0;
    double longest = 0;
    state.counters["stack_burst_s"] = integrate([&] {
      const auto passStart = Clock::now();
      for (int k = 0; k < kBurst && strip.owner; ++k) stacker->stepStrip(stepOf(k));
      longest = std::max(longest, millis(passStart));
    });
    state.counters["pass_max_ms"] = longest;
    state.counters["stack_frames"] = frames;
  }
  stacker->detachStrip();
  stacker->setOperationQueue(nullptr);
  stacker.reset();
  background.stop(false);
  service.stop(false);
  main.stop(true);
}

BENCHMARK(StripBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

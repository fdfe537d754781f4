// An interactive change beside a running integration: an Adjustments node re-evaluated
// on the calling thread (as the interface does when a slider moves) on an idle program
// and while the stacker integrates 16 calibrated mosaics of 2000 x 1500
// (KELVO_BENCH_SIDE sets the width), and the integration's time with and without
// those evaluations. Counters: the median and longest evaluation in milliseconds,
// idle and during the stack ("idle_ms", "idle_max_ms", "busy_ms", "busy_max_ms"), the
// stack's seconds alone and with the evaluations ("stack_s", "stack_busy_s"), and the
// one-minute load average at the start.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "nodes/graph.h"
#include "nodes/stacker/nodeDSOStacker.h"
#include "nodes/tone/nodeAdjustments.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelvo::bench::context;
using kelvo::bench::load1;
using kelvo::bench::matchedRegistration;
using kelvo::bench::writeNoiseFrame;

constexpr int kLights = 16;

int width() { return kelvo::bench::benchSide(2000); }
int height() { return width() * 3 / 4; }

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A source holding one image, as an opened picture does.
class HeldImage : public kelvo::Node {
public:
  explicit HeldImage(kelvo::ImageRef image) {
    addOutput(kelvo::PortKind::image, "image", kelvo::ImageDomain::either, -1);
    output(0).frame.image = std::move(image);
    output(0).frame.hash = 0x5eed;
  }
  const char* typeName() const override { return "Held"; }
  const char* typeId() const override { return "held"; }
  void evaluate() override {}
};

struct Scene {
  fs::path dir = fs::temp_directory_path() / "kelvo-bench-stacker-interleave";
  std::vector<std::string> lights, darks, flats;
  Scene() {
    fs::remove_all(dir);
    fs::create_directories(dir / "cache");
    for (int k = 0; k < kLights; ++k) lights.push_back(writeNoiseFrame(dir / ("light" + std::to_string(k) + ".fit"), width(), height(), 1200, k, true));
    for (int k = 0; k < 3; ++k) darks.push_back(writeNoiseFrame(dir / ("dark" + std::to_string(k) + ".fit"), width(), height(), 200, 100 + k, true));
    for (int k = 0; k < 3; ++k) flats.push_back(writeNoiseFrame(dir / ("flat" + std::to_string(k) + ".fit"), width(), height(), 20000, 200 + k, true));
  }
  ~Scene() { fs::remove_all(dir); }
};

void StackerInterleave(benchmark::State& state) {
  static const Scene scene;
  kelvo::GpuContext& gpu = context();
  kelvo::ThreadQueue main, background;
  main.startPassive("main");
  background.start("background", false);
  kelvo::ThreadPool pool(2);
  kelvo::GpuService service(&main);
  service.start("gpu");

  kelvo::Port ports[3];
  ports[0].sequence = std::make_shared<kelvo::Sequence>(scene.lights);
  ports[1].sequence = std::make_shared<kelvo::Sequence>(scene.flats);
  ports[2].sequence = std::make_shared<kelvo::Sequence>(scene.darks);
  auto stacker = std::make_unique<kelvo::NodeDSOStacker>(gpu, main, background, pool, service);
  for (int i = 0; i < 3; ++i) stacker->input(i).source = &ports[i];
  matchedRegistration(scene.lights, stacker->inputsHash(), true, 0.1f).to_bson_file((scene.dir / "cache" / "registration.bson").string());
  stacker->setCacheDirectory((scene.dir / "cache").string());
  if (!stacker->registered()) {
    state.SkipWithError("registration not restored");
    return;
  }

  kelvo::Graph graph;
  kelvo::ImageRef picture = gpu.images().acquireRef("bench.picture", width(), height(), VK_FORMAT_R32G32B32A32_SFLOAT);
  kelvo::Node* source = graph.addNode(std::make_unique<HeldImage>(picture), "held");
  auto* adjustments =
      static_cast<kelvo::NodeAdjustments*>(graph.addNode(std::make_unique<kelvo::NodeAdjustments>(gpu), "adjust"));
  graph.connect(source->output(0), adjustments->input(0));
  graph.setPreview(adjustments->output(0));

  float vibrance = 0;
  const auto change = [&] {
    vibrance = vibrance > 0.5f ? 0.0f : vibrance + 0.05f;
    adjustments->setVibrance(vibrance);
    const auto start = Clock::now();
    graph.evaluatePreview();
    graph.materializePreview();
    return seconds(start) * 1000;
  };
  // Integrates, running `during` on this thread until the job ends; the job's seconds.
  const auto integrate = [&](const std::function<void()>& during) {
    const auto start = Clock::now();
    stacker->startIntegrate();
    while (stacker->phase() != kelvo::NodeDSOStacker::idle || stacker->integrateTicketHeld()) {
      main.pump();
      if (during) during();
      else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    main.pump();
    return seconds(start);
  };
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };

  change();
  for (auto _ : state) {
    state.counters["load1"] = load1();
    std::vector<double> idle, busy;
    for (int i = 0; i < 5; ++i) idle.push_back(change());
    const double alone = integrate({});
    const double shared = integrate([&] {
      busy.push_back(change());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    state.counters["idle_ms"] = median(idle);
    state.counters["idle_max_ms"] = *std::max_element(idle.begin(), idle.end());
    state.counters["busy_ms"] = median(busy);
    state.counters["busy_max_ms"] = busy.empty() ? 0 : *std::max_element(busy.begin(), busy.end());
    state.counters["stack_s"] = alone;
    state.counters["stack_busy_s"] = shared;
  }
  stacker.reset();
  background.stop(false);
  service.stop(false);
  main.stop(true);
}

BENCHMARK(StackerInterleave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

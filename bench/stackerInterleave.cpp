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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchContext.h"
#include "common/json.h"
#include "common/threadPool.h"
#include "common/threadQueue.h"
#include "fileIO/sequence.h"
#include "fitsFile.h"
#include "gpu/gpuService.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "nodes/graph.h"
#include "nodes/stacker/nodeDSOStacker.h"
#include "nodes/stacker/stackerCacheDigest.h"
#include "nodes/stacker/stackerJson.h"
#include "nodes/tone/nodeAdjustments.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelvo::bench::context;

// Sixteen lights; each gets one record in the registration below.
constexpr int kLights = 16;

// The width in pixels, 2000 unless KELVO_BENCH_SIDE is set; the height is three quarters of it, so
// 2000 gives 1500.
int width() {
  const char* value = std::getenv("KELVO_BENCH_SIDE");
  return value ? std::atoi(value) : 2000;
}
int height() { return width() * 3 / 4; }

// The first field of /proc/loadavg, the one-minute load average; 0 when the file can't be read.
double load1() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Raw 16-bit RGGB noise around `level`.
std::string writeMosaic(const fs::path& dir, const std::string& name, double level, uint32_t seed) {
  // Each seed gives its own noise, with a mean of `level` and a sigma of 12.
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(level, 12);
  std::vector<int16_t> samples(size_t(width()) * height());
  // Clamped to 0..65535, then shifted by 32768 into signed 16 bits, which BZERO 32768 undoes on
  // reading; a level of 1200 is stored near -31568.
  for (int16_t& s : samples) s = int16_t(int(std::clamp(noise(random), 0.0, 65535.0)) - 32768);
  const fs::path path = dir / name;
  // BAYERPAT 'RGGB' marks the frame as a colour mosaic.
  kelvo::test::writeFitsFile(path,
                       kelvo::test::imageCards(16, width(), height(), 0,
                                         {kelvo::test::fitsCard("BZERO", "32768"), kelvo::test::fitsCard("BAYERPAT", "'RGGB'")}),
                       kelvo::test::bigEndian(samples));
  return path.string();
}

// A finished registration of `files`: every frame matched to frame 0 with a small shift.
kelvo::json::value registration(const std::vector<std::string>& files, uint64_t inputsHash) {
  // Frame 0 is the reference, and there is one file and one record per light.
  kelvo::json::value root(kelvo::json::type::object);
  root("referenceIndex") = 0;
  root("frameCount") = int32_t(files.size());
  root("quality") = kelvo::thresholdsJson({});
  kelvo::json::value list(kelvo::json::type::array), records(kelvo::json::type::array);
  for (size_t i = 0; i < files.size(); ++i) {
    list.append(kelvo::json::value(files[i]));
    kelvo::FrameRecord r;
    r.index = int(i);
    r.cfa = true;
    r.detect = true;
    r.stars = 40;
    r.fwhm = 3;
    r.roundness = 0.9f;
    r.state.bgMean = {0.1f, 0.1f, 0.1f};
    // Rec. 709 luminance weights over bgMean; since the weights sum to 1, three means of 0.1 give
    // 0.1.
    r.state.background = 0.2126f * 0.1f + 0.7152f * 0.1f + 0.0722f * 0.1f;
    r.state.rawComputed = r.state.rawOk = true;
    r.state.rawRef = 0;
    // Element 6 of the transform takes i % 4, so the frames cycle through 0, 1, 2, 3.
    r.state.rawTransform.m[6] = float(i % 4);
    records.append(kelvo::recordJson(r, kelvo::FrameAstrometry{}));
  }
  root("files") = std::move(list);
  root("records") = std::move(records);
  // The node's own inputsHash is passed in, so the stored hash matches the node it is restored
  // into; the document is sealed only after every field is set.
  root("inputsHash") = kelvo::hashText(inputsHash);
  kelvo::sealDocument(root);
  return root;
}

// A source holding one image, as an opened picture does.
class HeldImage : public kelvo::Node {
public:
  // One image output with a fixed hash, and an evaluate that does nothing, so each change re-runs
  // only the adjustments downstream.
  explicit HeldImage(kelvo::ImageRef image) {
    addOutput(kelvo::PortKind::image, "image", kelvo::ImageDomain::either, -1);
    output(0).frame.image = std::move(image);
    output(0).frame.hash = 0x5eed;
  }
  const char* typeName() const override { return "Held"; }
  const char* typeId() const override { return "held"; }
  void evaluate() override {}
};

// Sixteen lights at 1200, three darks at 200 and three flats at 20000, seeded 0-15, 100-102 and
// 200-202 so that no two frames share noise; the cache subfolder receives the registration.
struct Scene {
  fs::path dir = fs::temp_directory_path() / "kelvo-bench-stacker-interleave";
  std::vector<std::string> lights, darks, flats;
  Scene() {
    fs::remove_all(dir);
    fs::create_directories(dir / "cache");
    for (int k = 0; k < kLights; ++k) lights.push_back(writeMosaic(dir, "light" + std::to_string(k) + ".fit", 1200, k));
    for (int k = 0; k < 3; ++k) darks.push_back(writeMosaic(dir, "dark" + std::to_string(k) + ".fit", 200, 100 + k));
    for (int k = 0; k < 3; ++k) flats.push_back(writeMosaic(dir, "flat" + std::to_string(k) + ".fit", 20000, 200 + k));
  }
  ~Scene() { fs::remove_all(dir); }
};

void StackerInterleave(benchmark::State& state) {
  // Static, so the files are written once for all repetitions and removed when the program exits.
  static const Scene scene;
  kelvo::GpuContext& gpu = context();
  kelvo::ThreadQueue main, background;
  // A passive queue: its tasks run only when this thread calls pump, as the window's thread would.
  main.startPassive("main");
  background.start("background", false);
  kelvo::ThreadPool pool(2);
  kelvo::GpuService service(&main);
  service.start("gpu");

  // Lights, flats and darks in that order, feeding the stacker's inputs 0, 1 and 2.
  kelvo::Port ports[3];
  ports[0].sequence = std::make_shared<kelvo::Sequence>(scene.lights);
  ports[1].sequence = std::make_shared<kelvo::Sequence>(scene.flats);
  ports[2].sequence = std::make_shared<kelvo::Sequence>(scene.darks);
  auto stacker = std::make_unique<kelvo::NodeDSOStacker>(gpu, main, background, pool, service);
  for (int i = 0; i < 3; ++i) stacker->input(i).source = &ports[i];
  // The registration file is written before the cache directory is set, so the node can find it
  // there; without it registered() fails and the run is skipped.
  registration(scene.lights, stacker->inputsHash()).to_bson_file((scene.dir / "cache" / "registration.bson").string());
  stacker->setCacheDirectory((scene.dir / "cache").string());
  if (!stacker->registered()) {
    state.SkipWithError("registration not restored");
    return;
  }

  kelvo::Graph graph;
  // The picture has the mosaics' size, so the adjustment's cost scales with KELVO_BENCH_SIDE like
  // the stack's.
  kelvo::ImageRef picture = gpu.images().acquireRef("bench.picture", width(), height(), VK_FORMAT_R32G32B32A32_SFLOAT);
  kelvo::Node* source = graph.addNode(std::make_unique<HeldImage>(picture), "held");
  auto* adjustments =
      static_cast<kelvo::NodeAdjustments*>(graph.addNode(std::make_unique<kelvo::NodeAdjustments>(gpu), "adjust"));
  graph.connect(source->output(0), adjustments->input(0));
  graph.setPreview(adjustments->output(0));

  float vibrance = 0;
  const auto change = [&] {
    // Steps of 0.05 from 0 until the value passes 0.5, then back to 0, so each call sets a value
    // different from the last.
    vibrance = vibrance > 0.5f ? 0.0f : vibrance + 0.05f;
    adjustments->setVibrance(vibrance);
    const auto start = Clock::now();
    graph.evaluatePreview();
    graph.materializePreview();
    // Milliseconds for both evaluating and materializing the preview.
    return seconds(start) * 1000;
  };
  // Integrates, running `during` on this thread until the job ends; the job's seconds.
  const auto integrate = [&](const std::function<void()>& during) {
    const auto start = Clock::now();
    stacker->startIntegrate();
    // The job counts as done only when the phase is idle and the integrate ticket is released.
    while (stacker->phase() != kelvo::NodeDSOStacker::idle || stacker->integrateTicketHeld()) {
      main.pump();
      if (during) during();
      else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last pump runs the tasks posted as the job ended.
    main.pump();
    return seconds(start);
  };
  // The upper middle for an even count, index 2 of 5 values; 0 when empty.
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };

  // One change before timing, so first-time setup is not counted among the idle figures.
  change();
  for (auto _ : state) {
    state.counters["load1"] = load1();
    std::vector<double> idle, busy;
    for (int i = 0; i < 5; ++i) idle.push_back(change());
    const double alone = integrate({});
    // Between pumps, an evaluation followed by 100 ms of sleep, so about ten changes a second
    // reach the running stack.
    const double shared = integrate([&] {
      busy.push_back(change());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    state.counters["idle_ms"] = median(idle);
    state.counters["idle_max_ms"] = *std::max_element(idle.begin(), idle.end());
    state.counters["busy_ms"] = median(busy);
    // `busy` stays empty if the job is idle before the loop's first pass.
    state.counters["busy_max_ms"] = busy.empty() ? 0 : *std::max_element(busy.begin(), busy.end());
    state.counters["stack_s"] = alone;
    state.counters["stack_busy_s"] = shared;
  }
  // The stacker is released while the queues and GPU service it was built on are still running.
  stacker.reset();
  background.stop(false);
  service.stop(false);
  main.stop(true);
}

BENCHMARK(StackerInterleave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

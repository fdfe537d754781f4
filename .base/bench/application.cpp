// One Application::frame of the default window (1400 x 1000 points) drawn offscreen at
// 2800 x 2000 pixels on lavapipe with a 24-megapixel linear image shown in Auto mode:
// a frame after the previewed node changed (publish, the automatic screen stretch, the
// frame view box's reduction, the draw and its read-back), a frame with nothing
// changed since the last (not drawn again: `framesDrawn` counts those that were), and
// a frame in which only the interface changed (the caption's text: the whole window
// drawn again over the kept reduction). Beside them the floors: the interface drawn
// without the image, and the clear alone.
// Application data goes to a temporary folder. Each case also reports `idle_ms`, its
// time scaled to an idle machine by the reference of benchIdleScale.h.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "application/application.h"
#include "benchContext.h"
#include "benchIdleScale.h"
#include "benchDataHome.h"
#include "nodes/preview/framePreview.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/offscreenTarget.h"
#include "nodes/framePublish.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/stretch/nodeStretch.h"
#include "ui/canvas.h"
#include "ui/context.h"
#include "ui/views/frameViewBox.h"

namespace {

using kelvo::bench::context;

constexpr uint32_t kWidth = 2800;
constexpr uint32_t kHeight = 2000;
constexpr int kImageWidth = 6000;
constexpr int kImageHeight = 4000;

const kelvo::bench::TemporaryDataHome dataHome;

// A source publishing one 24-megapixel linear image, filled once; each change of its
// generation publishes the same pixels under a new hash, as a re-evaluated node does.
class BenchSource : public kelvo::Node {
public:
  explicit BenchSource(kelvo::GpuContext& gpu) {
    addOutput(kelvo::PortKind::image, "image", kelvo::ImageDomain::linear, -1);
    image_ = gpu.images().acquireRef("bench.source", kImageWidth, kImageHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
    std::vector<float> pixels(static_cast<size_t>(kImageWidth) * kImageHeight * 4);
    for (int y = 0; y < kImageHeight; ++y) {
      for (int x = 0; x < kImageWidth; ++x) {
        float* p = &pixels[(static_cast<size_t>(y) * kImageWidth + x) * 4];
        const float sky = 0.05f + 0.02f * static_cast<float>(x) / kImageWidth;
        const float star = ((x * 7 + y * 13) % 997 == 0) ? 0.8f : 0.0f;
        p[0] = sky + star, p[1] = sky * 1.1f + star, p[2] = sky * 1.3f + star, p[3] = 1;
      }
    }
    image_->upload(pixels.data());
  }
  const char* typeName() const override { return "Bench"; }
  const char* typeId() const override { return "bench"; }
  void evaluate() override {
    const uint64_t hash = 0x9e3779b97f4a7c15ull + generation;
    if (sameHash(0, hash)) return;
    kelvo::Frame from;
    kelvo::publishFrame(output(0), from, image_, hash, kelvo::ImageDomain::linear);
  }
  void change() {
    ++generation;
    parametersDirty = true;
  }

  uint64_t generation = 0;

private:
  kelvo::ImageRef image_;
};

struct Scene {
  Scene() : app(context(), 1400, 1000), target(context(), kWidth, kHeight) {
    auto graph = std::make_unique<kelvo::Graph>();
    source = static_cast<BenchSource*>(graph->addNode(std::make_unique<BenchSource>(context())));
    graph->setPreview(source->output(0));
    app.installGraph(std::move(graph));
    app.publish();
    app.frame(target);  // warms the pool images, pipelines and the stretch
  }
  kelvo::Application app;
  kelvo::OffscreenTarget target;
  BenchSource* source = nullptr;
};

Scene& scene() {
  static Scene s;
  return s;
}

// The source's image through a Stretch node (MTF), the Stretch previewed.
struct StretchScene {
  StretchScene() : app(context(), 1400, 1000), target(context(), kWidth, kHeight) {
    auto graph = std::make_unique<kelvo::Graph>();
    auto* source = graph->addNode(std::make_unique<BenchSource>(context()));
    stretch = static_cast<kelvo::NodeStretch*>(graph->addNode(std::make_unique<kelvo::NodeStretch>(context())));
    graph->connect(source->output(0), stretch->input(0));
    graph->setPreview(stretch->output(0));
    app.installGraph(std::move(graph));
    app.publish();
    app.frame(target);  // warms the stretch's work image, the pool and the pipelines
  }
  kelvo::Application app;
  kelvo::OffscreenTarget target;
  kelvo::NodeStretch* stretch = nullptr;
};

StretchScene& stretchScene() {
  static StretchScene s;
  return s;
}

void BM_ApplicationFrameChanged(benchmark::State& state) {
  Scene& s = scene();
  const uint64_t passes = s.app.frameViewBox().passes();
  kelvo::bench::IdleScale idle(state);
  for (auto _ : state) {
    s.source->change();
    s.app.frame(s.target);
  }
  idle.report();
  state.counters["boxPasses"] = static_cast<double>(s.app.frameViewBox().passes() - passes);
}

void BM_ApplicationFrameUnchanged(benchmark::State& state) {
  Scene& s = scene();
  s.app.frame(s.target);
  const uint64_t generation = s.app.displayGeneration();
  const uint64_t passes = s.app.frameViewBox().passes();
  const uint64_t drawn = s.target.framesDrawn();
  kelvo::bench::IdleScale idle(state);
  for (auto _ : state) s.app.frame(s.target);
  idle.report();
  state.counters["newImages"] = static_cast<double>(s.app.displayGeneration() - generation);
  state.counters["boxPasses"] = static_cast<double>(s.app.frameViewBox().passes() - passes);
  state.counters["framesDrawn"] = static_cast<double>(s.target.framesDrawn() - drawn);
  // The image quad is one more draw call.
  state.counters["canvasDrawCalls"] = static_cast<double>(s.app.context().canvas()->drawCalls());
}

void BM_ApplicationFrameInterfaceChanged(benchmark::State& state) {
  Scene& s = scene();
  s.app.setCaption("bench start");
  s.app.frame(s.target);
  const uint64_t passes = s.app.frameViewBox().passes();
  const uint64_t drawn = s.target.framesDrawn();
  bool odd = false;
  kelvo::bench::IdleScale idle(state);
  for (auto _ : state) {
    s.app.setCaption((odd = !odd) ? "bench" : "bench again");
    s.app.frame(s.target);
  }
  idle.report();
  state.counters["boxPasses"] = static_cast<double>(s.app.frameViewBox().passes() - passes);
  state.counters["framesDrawn"] = static_cast<double>(s.target.framesDrawn() - drawn);
  state.counters["canvasDrawCalls"] = static_cast<double>(s.app.context().canvas()->drawCalls());
}

// A drag of the midtone slider: each step re-runs the Stretch and shows its output.
void BM_ApplicationFrameStretchStep(benchmark::State& state) {
  StretchScene& s = stretchScene();
  const uint64_t passes = s.app.frameViewBox().passes();
  kelvo::bench::IdleScale idle(state);
  for (auto _ : state) {
    s.stretch->setLevels(0.04f, s.stretch->settings().midtone == 0.2f ? 0.21f : 0.2f, 0.6f);
    s.app.frame(s.target);
  }
  idle.report();
  state.counters["boxPasses"] = static_cast<double>(s.app.frameViewBox().passes() - passes);
}

// The interface alone, as the unchanged frame draws it but without the image quad.
void BM_InterfaceOnly(benchmark::State& state) {
  Scene& s = scene();
  kelvo::bench::IdleScale idle(state);
  for (auto _ : state) {
    s.target.draw(
        [](VkCommandBuffer cb, uint32_t w, uint32_t h, uint32_t slot, void* user) {
          static_cast<kelvo::ui::Context*>(user)->render(cb, w, h, slot);
        },
        &s.app.context());
  }
  idle.report();
}

void BM_ClearFrame(benchmark::State& state) {
  Scene& s = scene();
  kelvo::bench::IdleScale idle(state);
  for (auto _ : state) {
    s.target.draw([](VkCommandBuffer, uint32_t, uint32_t, uint32_t, void*) {}, nullptr);
  }
  idle.report();
}

BENCHMARK(BM_ApplicationFrameChanged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApplicationFrameUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApplicationFrameInterfaceChanged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApplicationFrameStretchStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InterfaceOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClearFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

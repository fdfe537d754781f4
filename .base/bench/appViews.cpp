// The application views drawn offscreen at 2800 x 2000 pixels (1400 x 1000 points) on
// lavapipe: the node editor with 40 cards and 60 links (record, upload, draw, read
// back), and the viewport over a 24-megapixel image reduced to the window: the frame
// view box's reduction when the displayed image changes (a new display generation),
// and a frame whose reduction is kept. Beside them the floor: the clear alone. Each
// case also reports `idle_ms`, its time scaled to an idle machine (benchIdleScale.h).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "benchContext.h"
#include "benchIdleScale.h"
#include "gpu/image.h"
#include "gpu/offscreenTarget.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "ui/canvas.h"
#include "ui/context.h"
#include "ui/views/frameViewBox.h"
#include "ui/views/nodeEditor.h"
#include "ui/views/viewport.h"

namespace {

using kelvo::bench::context;
using kelvo::vec2;

constexpr uint32_t kWidth = 2800;
constexpr uint32_t kHeight = 2000;
constexpr int kPoints[2] = {1400, 1000};

// A node with two image inputs and one output.
class BenchNode : public kelvo::Node {
public:
  BenchNode() {
    addInput(kelvo::PortKind::image, "a", kelvo::ImageDomain::either, -1);
    addInput(kelvo::PortKind::image, "b", kelvo::ImageDomain::either, -1);
    addOutput(kelvo::PortKind::image, "image", kelvo::ImageDomain::either, -1);
  }
  const char* typeName() const override { return "Bench"; }
  const char* typeId() const override { return "bench"; }
};

void drawFrame(kelvo::OffscreenTarget& target, kelvo::ui::Context* ui) {
  target.draw(
      [](VkCommandBuffer cb, uint32_t w, uint32_t h, uint32_t slot, void* user) {
        if (user) static_cast<kelvo::ui::Context*>(user)->render(cb, w, h, slot);
      },
      ui);
}

struct EditorScene {
  EditorScene() {
    // 40 cards in 8 columns of 5; each takes its first input from the node before it
    // and, for 21 of them, its second from two before (60 links, all forward).
    std::vector<kelvo::Node*> nodes;
    for (int i = 0; i < 40; ++i) {
      auto node = std::make_unique<BenchNode>();
      node->setEditorPosition({static_cast<float>(i / 5) * 170, static_cast<float>(i % 5) * 180});
      nodes.push_back(graph.addNode(std::move(node)));
    }
    int links = 0;
    for (int i = 1; i < 40; ++i, ++links) graph.connect(nodes[i - 1]->output(0), nodes[i]->input(0));
    for (int i = 2; i < 40 && links < 60; i += 1, ++links) graph.connect(nodes[i - 2]->output(0), nodes[i]->input(1));
    ui.resize(kPoints[0], kPoints[1]);
    editor = &ui.root()->add<kelvo::ui::NodeEditor>();
    editor->size = {static_cast<float>(kPoints[0]), static_cast<float>(kPoints[1])};
    editor->build(graph);
    ui.layoutFor(kPoints[0], kPoints[1]);
  }

  kelvo::Graph graph;
  kelvo::ui::Context ui{context()};
  kelvo::ui::NodeEditor* editor = nullptr;
  kelvo::OffscreenTarget target{context(), kWidth, kHeight};
};

struct ViewportScene {
  ViewportScene() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> value(0, 1);
    std::vector<float> pixels(static_cast<size_t>(6000) * 4000 * 4);
    for (float& v : pixels) v = value(rng);
    source.upload(pixels.data());
    ui.resize(kPoints[0], kPoints[1]);
    viewport = &ui.root()->add<kelvo::ui::Viewport>();
    viewport->size = {static_cast<float>(kPoints[0]), static_cast<float>(kPoints[1])};
    viewport->setImageSize(6000, 4000);
    viewport->setStatus("Stacking 12 of 40");
    ui.layoutFor(kPoints[0], kPoints[1]);
  }

  // The reduction the application asks for: twice drawSize, in device pixels.
  kelvo::Image* reduce(uint64_t generation) {
    return box.process(source, static_cast<int>(viewport->drawSize.x * 2), static_cast<int>(viewport->drawSize.y * 2),
                       generation, true);
  }

  kelvo::Image source{context(), 6000, 4000, VK_FORMAT_R32G32B32A32_SFLOAT, "bench source"};
  kelvo::ui::FrameViewBox box{context()};
  kelvo::ui::Context ui{context()};
  kelvo::ui::Viewport* viewport = nullptr;
  kelvo::OffscreenTarget target{context(), kWidth, kHeight};
};

EditorScene& editorScene() {
  static const std::unique_ptr<EditorScene> instance = std::make_unique<EditorScene>();
  return *instance;
}

ViewportScene& viewportScene() {
  static const std::unique_ptr<ViewportScene> instance = std::make_unique<ViewportScene>();
  return *instance;
}

void BM_NodeEditorFrame(benchmark::State& state) {
  EditorScene& s = editorScene();
  drawFrame(s.target, &s.ui);  // buffers grown, pipelines warm
  kelvo::bench::IdleScale idle(state);
  for (auto _ : state) {
    s.ui.layoutFor(kPoints[0], kPoints[1]);
    drawFrame(s.target, &s.ui);
  }
  idle.report();
  state.counters["cards"] = static_cast<double>(s.editor->boxes.size());
  state.counters["links"] = static_cast<double>(s.graph.links().size());
  state.counters["draws"] = static_cast<double>(s.ui.canvas()->draws().size());
  state.counters["drawCalls"] = static_cast<double>(s.ui.canvas()->drawCalls());
}

void BM_ViewportNewImage(benchmark::State& state) {
  ViewportScene& s = viewportScene();
  uint64_t generation = 1;
  s.reduce(generation);
  drawFrame(s.target, &s.ui);
  kelvo::bench::IdleScale idle(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.reduce(++generation));
    s.ui.layoutFor(kPoints[0], kPoints[1]);
    drawFrame(s.target, &s.ui);
  }
  idle.report();
  state.counters["passes"] = static_cast<double>(s.box.passes());
}

void BM_ViewportKeptImage(benchmark::State& state) {
  ViewportScene& s = viewportScene();
  s.reduce(0);
  drawFrame(s.target, &s.ui);
  const uint64_t passes = s.box.passes();
  kelvo::bench::IdleScale idle(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.reduce(0));
    s.ui.layoutFor(kPoints[0], kPoints[1]);
    drawFrame(s.target, &s.ui);
  }
  idle.report();
  state.counters["passes"] = static_cast<double>(s.box.passes() - passes);
}

void BM_ClearFrame(benchmark::State& state) {
  kelvo::OffscreenTarget& target = editorScene().target;
  drawFrame(target, nullptr);
  kelvo::bench::IdleScale idle(state);
  for (auto _ : state) drawFrame(target, nullptr);
  idle.report();
}

BENCHMARK(BM_NodeEditorFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewportNewImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewportKeptImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClearFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// One interface frame at 2800 x 2000 pixels (1400 x 1000 points) drawn offscreen on
// lavapipe: 20,000 mixed primitives and 5,000 glyphs. Recording the frame on the CPU,
// then the whole frame (record, upload, draw, read back), beside the floor: the same
// offscreen frame with nothing but the clear.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "benchContext.h"
#include "gpu/offscreenTarget.h"
#include "ui/canvas.h"
#include "ui/font.h"
#include "ui/icons.h"

namespace {

using kelvo::bench::context;
using kelvo::vec2;
using kelvo::vec4;

constexpr uint32_t kWidth = 2800;
constexpr uint32_t kHeight = 2000;

struct Scene {
  kelvo::ui::Font font;
  kelvo::ui::Canvas canvas{context(), font};
  kelvo::OffscreenTarget target{context(), kWidth, kHeight};
};

Scene& scene() {
  static const std::unique_ptr<Scene> instance = std::make_unique<Scene>();
  return *instance;
}

// 20,000 primitives of eight kinds, in clipped panels of 250, and 5,000 glyphs as
// 250 labels of 20 characters, spread over the window. The kind changes every `run`
// primitives: 1 is the worst case (every primitive its own draw command), 25 a row of
// like widgets.
void recordFrame(kelvo::ui::Canvas& canvas, int run) {
  const kelvo::ui::Icon* icon = kelvo::ui::Icons::instance().get("Settings");
  canvas.begin();
  int primitive = 0;
  for (int panel = 0; panel < 80; ++panel) {
    const vec2 origin{static_cast<float>(panel % 10) * 140, static_cast<float>(panel / 10) * 125};
    canvas.push(origin);
    canvas.pushClip({0, 0}, {138, 123});
    for (int i = 0; i < 250; ++i, ++primitive) {
      const vec2 at{static_cast<float>(i % 16) * 8.5f, static_cast<float>(i / 16) * 7.5f};
      const vec4 color{0.2f + 0.05f * static_cast<float>(i % 10), 0.5f, 0.8f, 1};
      switch (primitive / run % 8) {
        case 0: canvas.rect(at, {7, 6}, color); break;
        case 1: canvas.roundedRect(at, {7, 6}, color, 2, true); break;
        case 2: canvas.roundedRect(at, {7, 6}, color, 2, false); break;
        case 3: canvas.line(at, at + vec2{7, 6}, color, 1.5f); break;
        case 4: canvas.drawCircles(&at, 1, 3, color, true); break;
        case 5: canvas.disc(at + vec2{3, 3}, 3, color); break;
        case 6: canvas.icon(at, *icon); break;
        default: canvas.gradient(at, {7, 6}, color, {1, 1, 1, 1}, 0); break;
      }
    }
    canvas.popClip();
    canvas.pop();
  }
  for (int label = 0; label < 250; ++label) {
    canvas.text({static_cast<float>(label % 10) * 140 + 2, static_cast<float>(label / 10) * 40 + 2},
                {1, 1, 1, 1}, "Exposure 120 s, f/5.", false);
  }
}

void drawFrame(kelvo::ui::Canvas* canvas) {
  scene().target.draw(
      [](VkCommandBuffer cb, uint32_t w, uint32_t h, uint32_t slot, void* user) {
        if (user) static_cast<kelvo::ui::Canvas*>(user)->record(cb, slot, w, h);
      },
      canvas);
}

void BM_CanvasRecord(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    recordFrame(s.canvas, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(s.canvas.draws().data());
  }
  state.counters["draws"] = static_cast<double>(s.canvas.draws().size());
  state.counters["vertices"] = static_cast<double>(s.canvas.vertices().size());
}

void BM_CanvasFrame(benchmark::State& state) {
  Scene& s = scene();
  const int run = static_cast<int>(state.range(0));
  recordFrame(s.canvas, run);
  drawFrame(&s.canvas);  // buffers grown, pipelines warm
  for (auto _ : state) {
    recordFrame(s.canvas, run);
    drawFrame(&s.canvas);
  }
  state.counters["draws"] = static_cast<double>(s.canvas.draws().size());
  state.counters["drawCalls"] = static_cast<double>(s.canvas.drawCalls());
}

void BM_ClearFrame(benchmark::State& state) {
  scene();
  drawFrame(nullptr);
  for (auto _ : state) drawFrame(nullptr);
}

BENCHMARK(BM_CanvasRecord)->Arg(1)->Arg(25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasFrame)->Arg(1)->Arg(25)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClearFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

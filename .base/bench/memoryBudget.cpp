// GPU memory of a long processing chain on a full-size frame: a 24-megapixel RGBA32F
// source (6000 x 4000, 384 MB an image) through 20 Adjustments nodes, previewing the
// last, with the image pool held to 2 GiB. Each iteration changes the first node, so
// every node works again. Reports the most bytes the pool held (peak_GiB, which must
// stay within budget_GiB) and how many of the 20 outputs stayed resident.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "benchContext.h"
#include "benchSource.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/tone/nodeAdjustments.h"

namespace {

using kelvo::bench::context;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kChain = 20;
constexpr uint64_t kBudget = 2ull << 30;
constexpr double kGiB = 1ull << 30;

void BM_Chain20Adjustments24MP(benchmark::State& state) {
  kelvo::ImagePool& pool = context().images();
  // The pool counts its own bytes against 2 GiB, as on a device with a 2 GiB heap.
  pool.setMemoryInfoSource([] { return kelvo::GpuMemoryInfo{kBudget, 0, 0, false}; });
  pool.setFallbackBudget(kBudget);
  pool.resetPeak();
  kelvo::Graph graph;
  std::vector<float> pixels(size_t{kWidth} * kHeight * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i % 997) / 997.0f;
  const kelvo::Port* previous =
      &graph.addNode(std::make_unique<kelvo::bench::SourceNode>(context(), kWidth, kHeight, pixels))->output(0);
  pixels = {};
  std::vector<kelvo::NodeAdjustments*> chain;
  for (int k = 0; k < kChain; ++k) {
    auto* node = static_cast<kelvo::NodeAdjustments*>(graph.addNode(std::make_unique<kelvo::NodeAdjustments>(context())));
    node->setSaturation(1.05f);
    graph.connect(*previous, node->input(0));
    previous = &node->output(0);
    chain.push_back(node);
  }
  graph.setPreview(*previous);
  float temp = 0.1f;
  for (auto _ : state) {
    temp = -temp;
    chain.front()->setTemp(temp);
    graph.evaluatePreview();
    graph.materializePreview();
  }
  int resident = 0;
  for (const kelvo::NodeAdjustments* node : chain) resident += node->output(0).frame.image ? 1 : 0;
  state.counters["peak_GiB"] = static_cast<double>(pool.peakBytes()) / kGiB;
  state.counters["budget_GiB"] = static_cast<double>(kBudget) / kGiB;
  state.counters["resident_outputs"] = resident;
}

BENCHMARK(BM_Chain20Adjustments24MP)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace

// What graph evaluation costs around the nodes' own work, over a 1-megapixel RGBA32F
// image (1024 x 1024): one scale pass on its own (the peer), a 50-node chain of such
// passes evaluated with nothing changed (every node finds its hash and skips), and the
// same chain with only its last node changed (one pass plus 49 skips). The chain
// benchmarks report their time as a ratio to the one pass measured before them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "benchContext.h"
#include "benchSource.h"
#include "common/contentHash.h"
#include "gpu/computeDispatch.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpu/shader.h"
#include "nodes/graph.h"
#include "nodes/node.h"

namespace {

using kelvo::bench::context;

constexpr int kSide = 1024;
constexpr int kChain = 50;
constexpr VkFormat kRGBA = VK_FORMAT_R32G32B32A32_SFLOAT;

kelvo::ImageRef poolImage() { return context().images().acquireRef("bench.node", kSide, kSide, kRGBA); }

void runScale(kelvo::Shader& shader, kelvo::Image& source, kelvo::Image& result, float gain) {
  kelvo::ComputeDispatch pass(context(), shader);
  pass.read("src", source).write("dst", result).uniform("gain", gain).uniform("bias", kelvo::vec4{});
  pass.submit((kSide + 15) / 16, (kSide + 15) / 16);
}

// One scale pass over its input, skipped when its output already holds the result.
// Owns its shader instance (one uniform buffer per node).
class ScaleNode : public kelvo::Node {
public:
  ScaleNode() : shader_(kelvo::Shader::create(context(), "testScale")) {
    addInput(kelvo::PortKind::image, "image", kelvo::ImageDomain::either, 0);
    addOutput(kelvo::PortKind::image, "image", kelvo::ImageDomain::either, 0);
  }
  const char* typeName() const override { return "Scale"; }
  const char* typeId() const override { return "benchScale"; }

  void setGain(float gain) {
    gain_ = gain;
    parametersDirty = true;
  }

  void evaluate() override {
    const kelvo::Frame& in = input(0).frame;
    const uint64_t h = kelvo::hashMixFloat(kelvo::hashMixHash(0, in.hash), gain_);
    if (sameHash(0, h)) return;
    kelvo::Image* source = inputImage(0);
    if (!source) {
      output(0).frame = {};
      return;
    }
    kelvo::Frame result = in;
    result.image = poolImage();
    runScale(*shader_, *source, *result.image, gain_);
    result.hash = h;
    output(0).frame = std::move(result);
  }

private:
  std::shared_ptr<kelvo::Shader> shader_;
  float gain_ = 1.0f;
};

struct Chain {
  kelvo::Graph graph;
  std::vector<ScaleNode*> nodes;
  Chain() {
    const std::vector<float> pixels(size_t{kSide} * kSide * 4, 0.5f);
    const kelvo::Port* previous =
        &graph.addNode(std::make_unique<kelvo::bench::SourceNode>(context(), kSide, kSide, pixels))->output(0);
    for (int i = 0; i < kChain; ++i) {
      auto* node = static_cast<ScaleNode*>(graph.addNode(std::make_unique<ScaleNode>()));
      graph.connect(*previous, node->input(0));
      previous = &node->output(0);
      nodes.push_back(node);
    }
    graph.evaluate(*nodes.back());
  }
};

Chain& chain() {
  static const std::unique_ptr<Chain> made = std::make_unique<Chain>();
  return *made;
}

double passSeconds = 0;

void reportRatio(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  if (passSeconds > 0) state.counters["ratio_to_pass"] = seconds / passSeconds;
}

void BM_OneScalePass1MP(benchmark::State& state) {
  const std::shared_ptr<kelvo::Shader> shader = kelvo::Shader::create(context(), "testScale");
  kelvo::ImageRef source = poolImage();
  kelvo::ImageRef result = poolImage();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) runScale(*shader, *source, *result, 0.5f);
  passSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                static_cast<double>(state.iterations());
}

void BM_UnchangedChain50(benchmark::State& state) {
  Chain& c = chain();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) c.graph.evaluate(*c.nodes.back());
  reportRatio(state, start);
}

void BM_LastNodeChangedChain50(benchmark::State& state) {
  Chain& c = chain();
  float gain = 1.0f;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    gain = gain == 1.0f ? 0.5f : 1.0f;
    c.nodes.back()->setGain(gain);
    c.graph.evaluate(*c.nodes.back());
  }
  reportRatio(state, start);
}

BENCHMARK(BM_OneScalePass1MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnchangedChain50)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LastNodeChangedChain50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

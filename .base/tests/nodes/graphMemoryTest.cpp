// Graph evaluation within a small GPU memory budget: Adjustments outputs beyond it are
// released least recently used first and rebuilt to the same bytes, while the previewed
// output and the inputs of the previewed node stay resident.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "nodes/graph.h"
#include "nodes/tone/nodeAdjustments.h"
#include "nodes/tone/nodeBlend.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"
#include "nodeTestKit.h"
#include "nodeFactoryRig.h"

namespace kelvo {
namespace {


// The shared context's pool counts its own bytes against a budget the test sets.
class GraphMemoryTest : public ::testing::Test {
protected:
  GraphMemoryTest() {
    pool.setMemoryInfoSource([] { return GpuMemoryInfo{}; });
  }
  ~GraphMemoryTest() override {
    pool.setMemoryInfoSource({});
    pool.setFallbackBudget(savedBudget);
  }

  // A source and `count` Adjustments nodes in a chain, each warming by its own
  // amount; the last one is previewed.
  std::vector<NodeAdjustments*> buildChain(Graph& graph, int count) {
    const std::vector<float> sky = test::pixelsOf(width, kHeight, [](int x, int y) {
      return std::array<float, 4>{0.01f * x, 0.02f * y, 0.3f + 0.001f * x * y, 1};
    });
    auto source = std::make_unique<test::SourceNode>("memorySource", 0x5eed);
    source->image = test::uploadedImage(gpu, width, kHeight, sky);
    Node* previous = graph.addNode(std::move(source));
    std::vector<NodeAdjustments*> chain;
    for (int k = 0; k < count; ++k) {
      auto* node = static_cast<NodeAdjustments*>(graph.addNode(std::make_unique<NodeAdjustments>(gpu)));
      node->setTemp(0.05f * static_cast<float>(k + 1));
      node->setSaturation(1.1f);
      graph.connect(previous->output(0), node->input(0));
      chain.push_back(node);
      previous = node;
    }
    graph.setPreview(previous->output(0));
    return chain;
  }

  // Room for `images` more work images beyond the images in use now (free ones are
  // destroyed when the room is needed).
  uint64_t limitTo(int images) {
    uint64_t used = 0;
    for (const ImagePool::SlotInfo& slot : pool.slots())
      if (slot.uses > 0) used += imageBytes(slot.width, slot.height, slot.format);
    const uint64_t budget =
        used + static_cast<uint64_t>(images) * imageBytes(width, kHeight, VK_FORMAT_R32G32B32A32_SFLOAT);
    pool.setFallbackBudget(budget);
    pool.resetPeak();
    return budget;
  }

  static std::vector<bool> residency(const std::vector<NodeAdjustments*>& chain) {
    std::vector<bool> resident;
    for (const NodeAdjustments* node : chain) resident.push_back(static_cast<bool>(node->output(0).frame.image));
    return resident;
  }

  // Every output's pixels, rebuilding released ones in place first.
  std::vector<std::vector<float>> chainPixels(const std::vector<NodeAdjustments*>& chain) const {
    std::vector<std::vector<float>> pixels;
    for (NodeAdjustments* node : chain) {
      Frame& frame = node->output(0).frame;
      if (!frame.image) node->materialize(0, frame);
      pixels.push_back(test::outputPixels(*node));
    }
    return pixels;
  }

  // A free pool image of the chain's size would be reused whatever the budget: each
  // test uses a width of its own.
  static constexpr int kHeight = 32;
  int width = 32;
  GpuContext& gpu = test::gpu();
  ImagePool& pool = gpu.images();
  const uint64_t savedBudget = pool.fallbackBudget();
  test::NodeFactoryRig rig;
  NodeFactory& factory = rig.factory;
};

TEST_F(GraphMemoryTest, ReleasesOldestOutputsWithinTheBudgetAndRebuildsTheSameBytes) {
  constexpr int kChain = 8;
  width = 31;
  Graph graph;
  const std::vector<NodeAdjustments*> chain = buildChain(graph, kChain);
  // Room for the previewed output, its input, and the input and output of a rebuild.
  const uint64_t budget = limitTo(4);
  graph.evaluatePreview();
  EXPECT_LE(pool.peakBytes(), budget);
  // The oldest outputs went first; each keeps its hash to be rebuilt from.
  EXPECT_EQ(residency(chain), (std::vector<bool>{false, false, false, false, true, true, true, true}));
  for (const NodeAdjustments* node : chain) EXPECT_NE(node->output(0).frame.hash, 0u);
  EXPECT_FALSE(chain[1]->input(0).frame.image);  // the consumer's copy went with it
  EXPECT_FALSE(chain[0]->workImage());

  const std::vector<std::vector<float>> rebuilt = chainPixels(chain);
  for (size_t k = 0; k < rebuilt.size(); ++k)
    ASSERT_EQ(rebuilt[k].size(), static_cast<size_t>(width * kHeight * 4)) << "node " << k;
  EXPECT_NE(graph.displayFrame(), nullptr);

  pool.setFallbackBudget(savedBudget);
  Graph unlimited;
  const std::vector<NodeAdjustments*> reference = buildChain(unlimited, kChain);
  unlimited.evaluatePreview();
  EXPECT_EQ(residency(reference), std::vector<bool>(kChain, true));
  const std::vector<std::vector<float>> expected = chainPixels(reference);
  ASSERT_EQ(rebuilt.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(rebuilt[k], expected[k]) << "node " << k;
}

TEST_F(GraphMemoryTest, PreviewedOutputAndItsInputsAreNeverReleased) {
  // A blend previewed on the first node of a chain and on its last: that first output
  // is the least recently used, yet it stays.
  width = 30;
  Graph graph;
  const std::vector<NodeAdjustments*> chain = buildChain(graph, 4);
  Node* blend = graph.addNode(factory.create(nodeTypes::blend));
  graph.connect(chain[0]->output(0), blend->input(0));
  graph.connect(chain[3]->output(0), blend->input(1));
  graph.setPreview(blend->output(0));
  limitTo(3);
  graph.evaluatePreview();
  EXPECT_EQ(residency(chain), (std::vector<bool>{true, false, false, true}));
  EXPECT_TRUE(blend->output(0).frame.image);

  // Dragging the previewed node's control evaluates it on its resident inputs alone.
  test::SubmitCounter submits(gpu);
  blend->adjusting = true;
  static_cast<NodeBlend*>(blend)->setMode(2);
  graph.evaluatePreview();
  EXPECT_EQ(submits.take(), 1);
  blend->adjusting = false;

  // Previewing a released node rebuilds it and keeps its input.
  graph.setPreview(chain[2]->output(0));
  graph.evaluatePreview();
  graph.materializePreview();
  ASSERT_NE(graph.displayFrame(), nullptr);
  EXPECT_TRUE(chain[1]->output(0).frame.image);
}

TEST_F(GraphMemoryTest, NothingIsReleasedOutsideAGraphEvaluation) {
  width = 29;
  Graph graph;
  const std::vector<NodeAdjustments*> chain = buildChain(graph, 4);
  limitTo(2);
  graph.evaluatePreview();
  ASSERT_EQ(residency(chain), (std::vector<bool>{false, false, true, true}));
  graph.setPreview(chain[0]->output(0));

  // Code reading inputs outside an evaluation (an Auto fit, a measurement over several
  // inputs) may hold them while another one is rebuilt: the budget gives way.
  EXPECT_NE(chain[2]->inputImage(0), nullptr);
  EXPECT_EQ(residency(chain), std::vector<bool>(4, true));
}

}  // namespace
}  // namespace kelvo

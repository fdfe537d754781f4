// The tone and color nodes inside a graph: a document with all four round-trips
// through the node factory with their settings, and a chain evaluated by the graph
// re-runs only what a changed parameter reaches.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gpu/gpuContext.h"
#include "gpuTestContext.h"
#include "nodes/graph.h"
#include "nodes/tone/nodeAdjustments.h"
#include "nodes/tone/nodeBlend.h"
#include "nodes/curves/nodeCurves.h"
#include "nodes/nodeFactory.h"
#include "nodes/tone/nodeSharpen.h"
#include "nodeTestKit.h"
#include "testNodes.h"
#include "nodeFactoryRig.h"

namespace kelvo {
namespace {

class ToneGraphTest : public ::testing::Test {
protected:
  template <class T>
  T& add(const char* type, const std::string& id) {
    // The node is created by its type string through the factory and added under the given id.
    // dynamic_cast to a reference throws if the created node is not a T.
    Node* node = graph.addNode(factory.create(type), id);
    node->setEditorPosition({10, 20});
    return dynamic_cast<T&>(*node);
  }

  GpuContext& gpu = test::gpu();
  test::NodeFactoryRig rig;
  NodeFactory& factory = rig.factory;
  Graph graph;
};

TEST_F(ToneGraphTest, ADocumentOfAllFourReadsBackWithTheirSettings) {
  // Every node gets non-default settings so the round trip has something to lose. Sharpen feeds
  // both Curves and Blend's second input, so the document also carries one output with two links.
  auto& adjustments = add<NodeAdjustments>("adjustments", "adjustments-00000001");
  auto& sharpen = add<NodeSharpen>("sharpen", "sharpen-00000002");
  auto& curves = add<NodeCurves>("curves", "curves-00000003");
  auto& blend = add<NodeBlend>("blend", "blend-00000004");
  adjustments.setVibrance(0.4f);
  sharpen.setWeight(2, 1.25f);
  sharpen.setScaleEnabled(0, false);
  curves.curve(1).count = 3;
  curves.curve(1).points[1] = {0.4f, 0.3f};
  curves.curve(1).points[2] = {1, 1};
  curves.curve(3).enabled = false;
  blend.setMode(NodeBlend::lighten);
  graph.connect(adjustments.output(0), sharpen.input(0));
  graph.connect(sharpen.output(0), curves.input(0));
  graph.connect(curves.output(0), blend.input(0));
  graph.connect(sharpen.output(0), blend.input(1));

  const json::value document = graph.writeDocument(false);
  const std::unique_ptr<Graph> copy =
      Graph::readDocument(document, [this](const std::string& type) { return factory.create(type); }, false);
  ASSERT_EQ(copy->nodes().size(), 4u);
  // Writing the copy back gives the same document, so types, ids, positions, settings and links
  // all survived the read.
  EXPECT_EQ(copy->writeDocument(false), document);
  // Index 2 is Curves because it was the third node added.
  const auto& read = dynamic_cast<const NodeCurves&>(*copy->nodes()[2]);
  EXPECT_EQ(read.curve(1), curves.curve(1));
  EXPECT_FALSE(read.curve(3).enabled);
}

TEST_F(ToneGraphTest, AChangedParameterRerunsOnlyWhatItReaches) {
  // The source has no inputs and one image output, and supplies a 20 x 12 image.
  auto source = std::make_unique<test::CountingNode>(std::initializer_list<test::PortSpec>{},
                                                     std::initializer_list<test::PortSpec>{test::imagePort()});
  source->gpu = &gpu;
  source->imageWidth = 20;
  source->imageHeight = 12;
  test::CountingNode& counting = static_cast<test::CountingNode&>(*graph.addNode(std::move(source), "source"));
  auto& adjustments = add<NodeAdjustments>("adjustments", "adjustments-00000001");
  auto& sharpen = add<NodeSharpen>("sharpen", "sharpen-00000002");
  auto& blend = add<NodeBlend>("blend", "blend-00000003");
  graph.connect(counting.output(0), adjustments.input(0));
  graph.connect(adjustments.output(0), sharpen.input(0));
  graph.connect(sharpen.output(0), blend.input(0));
  // The source feeds both Adjustments and Blend's overlay. Both of Blend's inputs are then 20 x
  // 12, so Blend does real work rather than passing through.
  graph.connect(counting.output(0), blend.input(1));
  // Each downstream node is given a non-neutral setting so that all three submit GPU work.
  adjustments.setSaturation(0.5f);
  sharpen.setWeight(0, 1);
  blend.setMode(NodeBlend::difference);

  test::SubmitCounter submits(gpu);
  graph.evaluate(blend);
  EXPECT_GT(submits.take(), 0);
  const uint64_t first = blend.output(0).frame.hash;
  ASSERT_NE(blend.output(0).frame.image.image(), nullptr);
  graph.evaluate(blend);
  EXPECT_EQ(submits.take(), 0) << "nothing changed";

  // Sharpen changes: Adjustments keeps its result; Sharpen and Blend run again.
  const uint64_t adjusted = adjustments.output(0).frame.hash;
  // Only Sharpen changed, so Adjustments keeps its hash while Blend's changes.
  sharpen.setWeight(0, 2);
  graph.evaluate(blend);
  EXPECT_GT(submits.take(), 0);
  EXPECT_EQ(adjustments.output(0).frame.hash, adjusted);
  EXPECT_NE(blend.output(0).frame.hash, first);

  // Back to neutral: Sharpen passes Adjustments' image on.
  sharpen.setWeight(0, 0);
  graph.evaluate(blend);
  EXPECT_EQ(sharpen.output(0).frame.image.image(), adjustments.output(0).frame.image.image());
  EXPECT_EQ(sharpen.output(0).frame.hash, adjusted);
}

}  // namespace
}  // namespace kelvo

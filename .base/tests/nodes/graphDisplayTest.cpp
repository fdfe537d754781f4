/*
 * Tests that GraphDisplay publishes the preview's result. publishChanges evaluates only when a
 * dirty parameter lies in the preview's upstream cone, and it takes the dirty flags of every node
 * either way. A publish bumps the generation, records the shown image and its view space, and
 * tells every node of the new image. Tools are active only on the preview port's owner and the
 * nodes upstream of it. When the frame strip is open, evaluation still runs but the viewport is
 * left untouched.
 */
#include "nodes/graphDisplay.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpuTestContext.h"
#include "nodes/graph.h"
#include "testNodes.h"

namespace kelvo {
namespace {

using test::CountingNode;
using test::imagePort;

// a -> b -> c, and b -> d; the preview is b's output, so a and b form its cone.
class GraphDisplayTest : public ::testing::Test {
protected:
  // The image size is set on b so the published view space can be checked as 6 x 2.
  void SetUp() override {
    a = add("a", {});
    b = add("b", {imagePort()});
    c = add("c", {imagePort()});
    d = add("d", {imagePort()});
    b->imageWidth = 6;
    b->imageHeight = 2;
    graph.connect(a->output(0), b->input(0));
    graph.connect(b->output(0), c->input(0));
    graph.connect(b->output(0), d->input(0));
    graph.setPreview(b->output(0));
  }

  // Each node appends its id to the shared order vector when it evaluates, so the tests can check
  // which nodes ran and in what order. Each node has one image output plus the given inputs.
  CountingNode* add(const std::string& id, std::initializer_list<test::PortSpec> inputs) {
    auto node = std::make_unique<CountingNode>(inputs, std::initializer_list<test::PortSpec>{imagePort()});
    node->gpu = &test::gpu();
    node->order = &order;
    return static_cast<CountingNode*>(graph.addNode(std::move(node), id));
  }

  std::vector<std::string> order;
  Graph graph;
  GraphDisplay display;
  CountingNode* a = nullptr;
  CountingNode* b = nullptr;
  CountingNode* c = nullptr;
  CountingNode* d = nullptr;
};

TEST_F(GraphDisplayTest, OnlyChangesInThePreviewConePublish) {
  // With no dirty parameters anywhere, nothing is evaluated or published.
  EXPECT_FALSE(display.publishChanges(graph, false));
  d->setParameter(5);  // downstream of the preview
  EXPECT_FALSE(display.publishChanges(graph, false));
  EXPECT_FALSE(d->parametersDirty);  // taken all the same
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(display.generation(), 0u);

  a->setParameter(5);
  c->setParameter(5);
  EXPECT_TRUE(display.publishChanges(graph, false));
  EXPECT_FALSE(a->parametersDirty);
  EXPECT_FALSE(c->parametersDirty);
  // Only the preview cone is evaluated, with the upstream node first. c is dirty too, but it is
  // downstream, so it does not run.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(display.generation(), 1u);
  ASSERT_NE(display.shownImage(), nullptr);
  EXPECT_EQ(display.shownImage(), b->output(0).frame.image.image());
  EXPECT_EQ(display.viewSpace().width, 6);
  EXPECT_EQ(display.viewSpace().height, 2);

  // Every node hears of the new image; the previewed node and its upstream are active.
  for (CountingNode* node : {a, b, c, d}) {
    EXPECT_EQ(node->toolUpdates, 1) << node->id();
    EXPECT_TRUE(node->toolsHadSpace) << node->id();
    EXPECT_EQ(node->toolsSpace.width, 6) << node->id();
  }
  EXPECT_TRUE(a->toolsActive);
  EXPECT_TRUE(b->toolsActive);
  EXPECT_FALSE(c->toolsActive);
  EXPECT_FALSE(d->toolsActive);
}

TEST_F(GraphDisplayTest, AnOpenFrameStripKeepsTheViewportAsItIs) {
  a->setParameter(5);
  EXPECT_TRUE(display.publishChanges(graph, true));
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));  // evaluated all the same
  // The open strip leaves the generation at 0 and no image shown, even though a and b were
  // evaluated.
  EXPECT_EQ(display.generation(), 0u);
  EXPECT_EQ(display.shownImage(), nullptr);
  EXPECT_EQ(b->toolUpdates, 0);
}

TEST_F(GraphDisplayTest, ThePreviewPortsOwnerAndItsUpstreamAreActive) {
  // When the preview sits on d's input, the shown image is b's output, and d becomes active as the
  // preview port's owner alongside b's upstream. c stays inactive.
  graph.setPreview(d->input(0));  // shows b's output
  display.publish(graph, false);
  EXPECT_EQ(display.shownImage(), b->output(0).frame.image.image());
  EXPECT_TRUE(a->toolsActive);
  EXPECT_TRUE(b->toolsActive);
  EXPECT_FALSE(c->toolsActive);
  EXPECT_TRUE(d->toolsActive);
}

TEST_F(GraphDisplayTest, WithoutAPreviewNothingIsShown) {
  display.publish(graph, false);
  ASSERT_NE(display.shownImage(), nullptr);
  graph.removeNode(*b);  // the preview goes with it
  display.publish(graph, false);
  EXPECT_EQ(display.shownImage(), nullptr);
  EXPECT_EQ(display.viewSpace().width, 0);
  // Each of the two publishes bumped the generation, and the empty one still reached every node,
  // with no space and no active tools.
  EXPECT_EQ(display.generation(), 2u);
  EXPECT_EQ(a->toolUpdates, 2);
  EXPECT_FALSE(a->toolsHadSpace);
  EXPECT_FALSE(a->toolsActive);
}

}  // namespace
}  // namespace kelvo

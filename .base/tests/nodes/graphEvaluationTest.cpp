/*
 * Exercises Graph evaluation with counting test nodes that read and publish pool images through
 * image ports. Each test builds a small graph through the fixture's add helper, evaluates a target
 * node or the preview, and then checks the shared order log, the per-node counters and the pool's
 * use counts. The fixture points every node at the one test GPU context and at the same order
 * vector, so the vector records the sequence in which the graph's nodes ran. The tests cover
 * shared upstream work, skipping unchanged nodes, held nodes, transient outputs, cycles and
 * preview.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "errorOf.h"
#include "gpu/gpuContext.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "testNodes.h"

namespace kelvo {
namespace {

using test::CountingNode;
using test::errorOf;
using test::imagePort;

// Counting nodes publishing 4 x 4 pool images, recording the evaluation order.
class GraphEvaluationTest : public ::testing::Test {
protected:
  // Wires the node to the shared GPU context and order log before the graph takes ownership; the
  // cast recovers the CountingNode type from the base pointer addNode returns, and the pointer
  // stays valid only while the graph holds the node.
  CountingNode* add(Graph& into, const std::string& id, std::initializer_list<test::PortSpec> inputs,
                    std::initializer_list<test::PortSpec> outputs) {
    auto node = std::make_unique<CountingNode>(inputs, outputs);
    node->gpu = &gpu;
    node->order = &order;
    return static_cast<CountingNode*>(into.addNode(std::move(node), id));
  }

  // One context is shared by every test, so pool counts are compared before and after a step, or
  // measured at an image size only one test uses.
  GpuContext& gpu = test::gpu();
  std::vector<std::string> order;
  Graph graph;
};

// a feeds both b and c, which both feed d; a must run once even though two consumers pull from it.
TEST_F(GraphEvaluationTest, ADiamondEvaluatesItsTopOnceAndUpstreamFirst) {
  CountingNode* a = add(graph, "a", {}, {imagePort()});
  CountingNode* b = add(graph, "b", {imagePort()}, {imagePort()});
  CountingNode* c = add(graph, "c", {imagePort()}, {imagePort()});
  CountingNode* d = add(graph, "d", {imagePort(), imagePort()}, {imagePort()});
  graph.connect(a->output(0), b->input(0));
  graph.connect(a->output(0), c->input(0));
  graph.connect(b->output(0), d->input(0));
  graph.connect(c->output(0), d->input(1));
  // Two hops downstream, d's note reads "Counting: loading", so the status set here is carried
  // through the frames' notes.
  a->status = "loading";

  graph.evaluate(*d);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(a->evaluations, 1);
  // Inputs share the upstream images; the note travels down.
  EXPECT_EQ(d->input(1).frame.image.image(), c->output(0).frame.image.image());
  EXPECT_EQ(d->input(1).frame.hash, c->output(0).frame.hash);
  EXPECT_EQ(d->output(0).frame.note, "Counting: loading");
}

TEST_F(GraphEvaluationTest, AnUnchangedGraphDoesNoWorkAndTakesNoImage) {
  CountingNode* a = add(graph, "a", {}, {imagePort()});
  CountingNode* b = add(graph, "b", {imagePort()}, {imagePort()});
  CountingNode* c = add(graph, "c", {imagePort()}, {imagePort()});
  graph.connect(a->output(0), b->input(0));
  graph.connect(b->output(0), c->input(0));
  graph.evaluate(*c);
  // Captured after the first evaluation, so the second can be shown to allocate no slot and take
  // no image.
  const auto slots = gpu.images().slots().size();
  const int32_t uses = test::poolUses(gpu, 4, 4);

  graph.evaluate(*c);
  // c is evaluated a second time, but the works and acquisition totals stay at 3: nothing was
  // redone.
  EXPECT_EQ(c->evaluations, 2);
  EXPECT_EQ(a->works + b->works + c->works, 3);
  EXPECT_EQ(a->acquisitions + b->acquisitions + c->acquisitions, 3);
  EXPECT_EQ(gpu.images().slots().size(), slots);
  EXPECT_EQ(test::poolUses(gpu, 4, 4), uses);

  c->setParameter(2);  // only the last node changes
  graph.evaluate(*c);
  // a and b still stand at one work each, and only c redid its work.
  EXPECT_EQ(a->works + b->works, 2);
  EXPECT_EQ(c->works, 2);

  a->setParameter(2);  // everything downstream of a changes
  graph.evaluate(*c);
  // Before this step the totals were 1 + 1 + 2 = 4; a, b and c each redo their work, giving 7.
  EXPECT_EQ(a->works + b->works + c->works, 7);
}

TEST_F(GraphEvaluationTest, AHeldNodeSkipsUpstreamButIsStillWired) {
  // The same scenario runs once with b adjusting and once with b holding upstream; both must skip
  // a.
  for (const bool adjusting : {true, false}) {
    order.clear();
    Graph local;
    CountingNode* a = add(local, "a", {}, {imagePort()});
    CountingNode* b = add(local, "b", {imagePort()}, {imagePort()});
    CountingNode* c = add(local, "c", {imagePort()}, {imagePort()});
    local.connect(a->output(0), b->input(0));
    local.connect(b->output(0), c->input(0));
    local.evaluate(*c);

    a->setParameter(2);
    local.evaluate(*a);  // a's output changes behind b's back
    (adjusting ? b->adjusting : b->holdUpstream) = true;
    // a's output still carries the hash from its last evaluation, because a is not evaluated after
    // this change.
    a->setParameter(3);  // and changes again, but a is not evaluated now
    order.clear();
    local.evaluate(*c);
    // a is absent from the order, yet b takes a's current output hash, so the link is still
    // followed.
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c"})) << adjusting;
    EXPECT_EQ(b->input(0).frame.hash, a->output(0).frame.hash) << adjusting;
    EXPECT_EQ(b->works, 2) << adjusting;
    EXPECT_EQ(c->works, 2) << adjusting;
  }
}

// A 3 x 5 image size is used only here, so the pool counts below belong to t alone.
TEST_F(GraphEvaluationTest, ATransientOutputIsRebuiltForItsConsumerAndReleasedAfter) {
  CountingNode* t = add(graph, "t", {}, {imagePort()});
  CountingNode* c = add(graph, "c", {imagePort()}, {imagePort()});
  t->transient = true;
  t->imageWidth = 3;
  t->imageHeight = 5;
  graph.connect(t->output(0), c->input(0));
  graph.setPreview(c->output(0));
  // The preview is on c's output, so t's image is not kept for display.
  ASSERT_EQ(test::poolUses(gpu, 3, 5), 0);

  graph.evaluate(*c);
  EXPECT_EQ(c->inputHadImage, 1);  // rebuilt into c's input copy
  EXPECT_EQ(t->materializations, 1);
  EXPECT_FALSE(t->output(0).frame.image);
  // t keeps a hash, which lets its consumer detect change without an image being held.
  EXPECT_NE(t->output(0).frame.hash, 0u);
  EXPECT_FALSE(c->input(0).frame.image);  // released after c's evaluate
  EXPECT_EQ(c->input(0).frame.hash, t->output(0).frame.hash);
  EXPECT_EQ(test::poolUses(gpu, 3, 5), 0);

  // Previewed, the transient output keeps its image between evaluations and the
  // consumer shares it instead of rebuilding it.
  graph.setPreview(t->output(0));
  graph.materializePreview();
  ASSERT_TRUE(t->output(0).frame.image);
  EXPECT_EQ(t->materializations, 2);
  c->setParameter(2);
  graph.evaluate(*c);
  EXPECT_EQ(t->materializations, 2);
  EXPECT_EQ(c->input(0).frame.image.image(), t->output(0).frame.image.image());
  // The count of 2 is checked while t's output and c's input hold the same image.
  EXPECT_EQ(test::poolUses(gpu, 3, 5), 2);

  graph.setPreview(c->output(0));  // no longer previewed: dropped at the next evaluation
  graph.evaluate(*c);
  EXPECT_FALSE(t->output(0).frame.image);
  EXPECT_EQ(test::poolUses(gpu, 3, 5), 0);
}

TEST_F(GraphEvaluationTest, ACycleFailsTheEvaluation) {
  CountingNode* a = add(graph, "a", {imagePort()}, {imagePort()});
  CountingNode* b = add(graph, "b", {imagePort()}, {imagePort()});
  graph.connect(a->output(0), b->input(0));
  // Assigning the source directly makes a two-node loop that connect would refuse.
  a->input(0).source = &b->output(0);  // behind the link rules' back
  EXPECT_EQ(errorOf([&] { graph.evaluate(*b); }), "node graph has a cycle");
  // The cycle is found before any node runs.
  EXPECT_EQ(a->evaluations + b->evaluations, 0);
  a->input(0).source = nullptr;
  graph.evaluate(*b);  // nothing of the failed call is left behind
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
}

TEST_F(GraphEvaluationTest, PreviewingAnInputShowsAndEvaluatesItsSource) {
  CountingNode* a = add(graph, "a", {}, {imagePort()});
  CountingNode* b = add(graph, "b", {imagePort()}, {imagePort()});
  CountingNode* c = add(graph, "c", {imagePort()}, {imagePort()});
  CountingNode* other = add(graph, "other", {}, {imagePort()});
  graph.connect(a->output(0), b->input(0));
  graph.connect(b->output(0), c->input(0));
  // With no preview set, evaluatePreview does nothing.
  graph.evaluatePreview();  // no preview: nothing
  EXPECT_TRUE(order.empty());

  graph.setPreview(c->input(0));
  EXPECT_TRUE(graph.inPreviewCone(*a));
  EXPECT_TRUE(graph.inPreviewCone(*b));
  // The cone of a previewed input covers its upstream nodes only, not the node that owns the
  // input.
  EXPECT_FALSE(graph.inPreviewCone(*c));
  EXPECT_FALSE(graph.inPreviewCone(*other));
  EXPECT_EQ(graph.displayFrame(), nullptr);

  graph.evaluatePreview();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  // The display shows the frame of the input's source, b's output, and c is never evaluated.
  EXPECT_EQ(graph.displayFrame(), &b->output(0).frame);
}

TEST_F(GraphEvaluationTest, DisplayFrameWaitsForTheImageToBeResident) {
  CountingNode* t = add(graph, "t", {}, {imagePort()});
  t->transient = true;
  graph.setPreview(t->output(0));
  graph.evaluatePreview();
  ASSERT_NE(t->output(0).frame.hash, 0u);
  // The transient output has a hash but no image yet, so there is nothing to display.
  EXPECT_EQ(graph.displayFrame(), nullptr);
  graph.materializePreview();
  ASSERT_NE(graph.displayFrame(), nullptr);
  EXPECT_EQ(graph.displayFrame()->image.image(), t->output(0).frame.image.image());
  // A second call finds the image resident and does not rebuild it.
  graph.materializePreview();  // resident: not rebuilt again
  EXPECT_EQ(t->materializations, 1);
}

}  // namespace
}  // namespace kelvo

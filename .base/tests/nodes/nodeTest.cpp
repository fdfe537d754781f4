/*
 * Checks Node's own behaviour on small CountingNode instances from testNodes.h, mostly without a
 * graph: how bad port indices are reported, how ports are numbered and owned, how the editor
 * position is rounded, which setters report a change, when sameHash holds, how notes pass from
 * inputs to outputs, when an input image is rebuilt from its source, how operations run with and
 * without an OperationQueue, and whether type ids are shared objects. The GPU tests use the shared
 * test context.
 */
#include "nodes/node.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "errorOf.h"
#include "gpu/gpuContext.h"
#include "gpuTestContext.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/operationQueue.h"
#include "testNodes.h"

namespace kelvo {
namespace test {
// Defined in another translation unit (typeIdElsewhere.cpp).
const char* stretchTypeIdElsewhere();
}  // namespace test

namespace {

using test::CountingNode;
using test::errorOf;
using test::imagePort;

// The node has one input and two outputs, so input 1 and output 2 are the first indices past the
// end. The const overload, inputImage and sameHash must give the same "direction port index" text
// as the plain accessors.
TEST(Node, PortAccessOutOfRangeNamesDirectionAndIndex) {
  CountingNode node({imagePort()}, {imagePort(), imagePort()});
  struct Case {
    std::function<void()> access;
    const char* message;
  };
  const std::vector<Case> cases = {
      {[&] { node.input(-1); }, "input port -1 is out of range"},
      {[&] { node.input(1); }, "input port 1 is out of range"},
      {[&] { node.output(2); }, "output port 2 is out of range"},
      {[&] { std::as_const(node).output(-3); }, "output port -3 is out of range"},
      {[&] { node.inputImage(5); }, "input port 5 is out of range"},
      {[&] { node.sameHash(2, 0); }, "output port 2 is out of range"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.access), c.message);
  // Output 1 is the last valid output; "(no error)" is what errorOf returns when the call does not
  // throw.
  EXPECT_EQ(errorOf([&] { node.output(1); }), "(no error)");
}

TEST(Node, PortsAreNumberedPerDirectionAndOwned) {
  // The second input is a port with a null name, the linear domain and group 0.
  CountingNode node({imagePort(), {PortKind::image, nullptr, ImageDomain::linear, 0}},
                    {test::sequencePort()});
  ASSERT_EQ(node.inputs().size(), 2u);
  // The test expects a null name to read back as an empty string.
  EXPECT_STREQ(node.input(1).name, "");
  EXPECT_EQ(node.input(1).index, 1);
  EXPECT_EQ(node.input(1).group, 0);
  EXPECT_EQ(node.input(1).domains, ImageDomain::linear);
  EXPECT_TRUE(node.input(1).isInput);
  EXPECT_EQ(node.input(1).owner, &node);
  // Numbering restarts for each direction: the only output has index 0 even though the inputs go
  // up to 1.
  EXPECT_EQ(node.output(0).index, 0);
  EXPECT_FALSE(node.output(0).isInput);
  EXPECT_EQ(node.output(0).kind, PortKind::sequence);
  EXPECT_EQ(node.output(0).owner, &node);
}

TEST(Node, EditorPositionRoundsToHalfPoints) {
  struct Case {
    vec2 given, stored;
  };
  const Case cases[] = {
      {{10.26f, -3.75f}, {10.5f, -4.0f}},
      {{0.25f, 0.75f}, {0.5f, 1.0f}},
      {{-0.25f, 3.0f}, {-0.5f, 3.0f}},
      {{1.2f, -1.2f}, {1.0f, -1.0f}},
  };
  for (const Case& c : cases) {
    // A fresh node for each case, so placed() starts out false every time.
    CountingNode node({}, {});
    EXPECT_FALSE(node.placed());
    node.setEditorPosition(c.given);
    EXPECT_EQ(node.editorPosition(), c.stored) << c.given.x << ", " << c.given.y;
    EXPECT_TRUE(node.placed());
  }
}

TEST(Node, FlagsAndCacheFolderReportOnlyChanges) {
  CountingNode node({}, {});
  // The node is already enabled, so this call must leave parametersDirty unset.
  node.setEnabled(true);
  EXPECT_FALSE(node.parametersDirty);
  node.setEnabled(false);
  EXPECT_FALSE(node.enabled);
  // takeParametersDirty returns the flag and clears it, so the second call returns false.
  EXPECT_TRUE(node.takeParametersDirty());
  EXPECT_FALSE(node.takeParametersDirty());

  // An empty path and a repeat of the current path do not call cacheReady; only a real change
  // does.
  node.setCacheDirectory("");
  EXPECT_EQ(node.cacheReadyCalls, 0);
  node.setCacheDirectory("/tmp/cache/a");
  node.setCacheDirectory("/tmp/cache/a");
  EXPECT_EQ(node.cacheReadyCalls, 1);
  EXPECT_EQ(node.cacheDirectory(), "/tmp/cache/a");
}

// sameHash(port, hash) holds for hash 0 only when the output has no image. For any other hash it
// needs an equal hash and a resident image.
TEST(Node, SameHashWantsAnImageExactlyForANonZeroHash) {
  GpuContext& gpu = test::gpu();
  CountingNode node({}, {imagePort()});
  Frame& frame = node.output(0).frame;
  EXPECT_TRUE(node.sameHash(0, 0));  // the empty frame
  EXPECT_FALSE(node.sameHash(0, 7));

  frame.image = test::poolImage(gpu, 2, 2);
  EXPECT_FALSE(node.sameHash(0, 0));  // an image with hash 0 is not the empty frame
  frame.hash = 7;
  EXPECT_TRUE(node.sameHash(0, 7));
  EXPECT_FALSE(node.sameHash(0, 8));
  frame.image.reset();
  EXPECT_FALSE(node.sameHash(0, 7));  // known but not resident
}

// publishNote copies the first non-empty input note to every output. Without one it writes "<type
// name>: <status>"; with an empty status as well, the outputs are cleared.
TEST(Node, PublishNoteTakesTheFirstInputNoteThenTheStatus) {
  CountingNode node({imagePort(), imagePort()}, {imagePort(), imagePort()});
  node.input(1).frame.note = "Stretch: fitting";
  node.status = "busy";
  node.publishNote();
  EXPECT_EQ(node.output(0).frame.note, "Stretch: fitting");
  EXPECT_EQ(node.output(1).frame.note, "Stretch: fitting");

  node.input(1).frame.note.clear();
  node.publishNote();
  EXPECT_EQ(node.output(1).frame.note, "Counting: busy");

  node.status.clear();
  node.publishNote();
  EXPECT_EQ(node.output(0).frame.note, "");
  EXPECT_EQ(node.output(1).frame.note, "");
}

// inputImage asks the source to materialize only when the input carries a non-zero hash and is
// linked. The rebuilt image is kept in the input's frame, so the second call returns it without
// another materialization.
TEST(Node, InputImageRebuildsOnlyAKnownFrameFromItsSource) {
  GpuContext& gpu = test::gpu();
  CountingNode source({}, {imagePort()});
  CountingNode consumer({imagePort()}, {});
  source.gpu = &gpu;

  EXPECT_EQ(consumer.inputImage(0), nullptr);  // unlinked, hash 0: nothing called
  consumer.input(0).frame.hash = source.resultHash();
  EXPECT_EQ(consumer.inputImage(0), nullptr);  // no source to ask
  EXPECT_EQ(source.materializations, 0);

  consumer.input(0).source = &source.output(0);
  Image* image = consumer.inputImage(0);
  EXPECT_NE(image, nullptr);
  EXPECT_EQ(image, consumer.input(0).frame.image.image());
  EXPECT_FALSE(source.output(0).frame.image);  // rebuilt into the input's copy only
  EXPECT_EQ(consumer.inputImage(0), image);
  EXPECT_EQ(source.materializations, 1);
}

// Without a queue, enqueueOperation runs the start function at once and returns true, and an empty
// start function is accepted. Nothing is left pending, finishOperation has nothing to finish,
// cancel goes straight to abort, and an exception thrown by the start function reaches the caller.
TEST(Node, OperationsRunAtOnceWithoutAQueue) {
  CountingNode node({}, {});
  int started = 0;
  EXPECT_TRUE(node.enqueueOperation([&] { ++started; }, {}));
  EXPECT_TRUE(node.enqueueOperation({}, {}));
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(node.operationPending());
  node.finishOperation();
  node.cancel();
  EXPECT_EQ(node.aborts, 1);
  EXPECT_EQ(errorOf([&] { node.enqueueOperation([] { throw error_t("start failed"); }, {}); }), "start failed");
}

// The first node to enqueue starts at once, so `running` is active and `waiting` holds a ticket.
// Cancelling a ticket that is still waiting runs its cancel function and does not abort.
// Cancelling the running operation aborts without the cancel function, and it stays pending until
// finishOperation.
TEST(Node, CancelWithdrawsAQueuedTicketOrAbortsTheRunningOperation) {
  OperationQueue queue;
  CountingNode running({}, {});
  CountingNode waiting({}, {});
  running.setOperationQueue(&queue);
  waiting.setOperationQueue(&queue);
  int cancels = 0;
  ASSERT_TRUE(running.enqueueOperation({}, [&] { ++cancels; }));
  ASSERT_TRUE(waiting.enqueueOperation({}, [&] { ++cancels; }));
  EXPECT_TRUE(running.operationPending());
  EXPECT_TRUE(waiting.operationPending());

  waiting.cancel();
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(waiting.aborts, 0);
  EXPECT_FALSE(waiting.operationPending());

  running.cancel();
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(running.aborts, 1);
  running.finishOperation();
  EXPECT_FALSE(running.operationPending());
}

// When `second` is destroyed its waiting ticket is dropped without running its cancel function, so
// after `first` finishes, the pump has nothing to start.
TEST(Node, DestructionDropsItsTicketsWithoutCancelling) {
  OperationQueue queue;
  CountingNode first({}, {});
  first.setOperationQueue(&queue);
  ASSERT_TRUE(first.enqueueOperation({}, {}));
  int cancels = 0;
  {
    CountingNode second({}, {});
    second.setOperationQueue(&queue);
    ASSERT_TRUE(second.enqueueOperation({}, [&] { ++cancels; }));
  }
  first.finishOperation();
  queue.pump();  // the destroyed node's ticket must not start
  EXPECT_EQ(queue.active(), nullptr);
  EXPECT_EQ(cancels, 0);
}

// EXPECT_EQ compares the pointers, so equality shows that the other translation unit sees the same
// array object, not a copy of its own.
TEST(Node, TypeIdsAreOneObjectInEveryUnit) {
  EXPECT_EQ(test::stretchTypeIdElsewhere(), nodeTypes::stretch);
  EXPECT_STREQ(nodeTypes::colorCalibration, "color-calibration");
  EXPECT_STREQ(nodeTypes::graxpertDeconvolution, "graxpert-deconvolution");
}

}  // namespace
}  // namespace kelvo

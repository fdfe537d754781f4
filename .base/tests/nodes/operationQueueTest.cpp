/*
 * Drives OperationQueue directly, with CountingNodes used only as keys. It checks that one node
 * runs at a time in request order, that duplicate and null requests are refused, and that cancel
 * functions run only on withdrawal. It also covers abandon and close, start functions that finish
 * or enqueue from inside, and a start that throws, first through enqueue and then through
 * pumpFrame. The start and cancel functions made by record() log their names into `ran`, and the
 * assertions compare that log.
 */
#include "nodes/operationQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "errorOf.h"
#include "logCapture.h"
#include "testNodes.h"

namespace kelvo {
namespace {

using test::CountingNode;
using test::errorOf;

// Three nodes and a record of the start and cancel functions that ran, by name.
class OperationQueueTest : public ::testing::Test {
protected:
  OperationQueue::Operation record(const std::string& what) {
    // `what` is captured by value because the function runs after record() returns.
    return [this, what] { ran.push_back(what); };
  }

  OperationQueue queue;
  CountingNode a{{}, {}};
  CountingNode b{{}, {}};
  CountingNode c{{}, {}};
  std::vector<std::string> ran;
};

TEST_F(OperationQueueTest, OneOperationAtATimeInRequestOrder) {
  // On an idle queue the first request starts inside enqueue. Later requests wait. A second
  // request from a node that is running or waiting returns false.
  EXPECT_TRUE(queue.enqueue(&a, record("start a"), record("cancel a")));
  EXPECT_EQ(queue.active(), &a);  // started inside the request
  EXPECT_FALSE(queue.enqueue(&a, record("start a"), {}));  // running
  EXPECT_TRUE(queue.enqueue(&b, record("start b"), {}));
  EXPECT_FALSE(queue.enqueue(&b, record("start b"), {}));  // waiting
  EXPECT_TRUE(queue.enqueue(&c, record("start c"), {}));
  EXPECT_FALSE(queue.enqueue(nullptr, record("start null"), {}));
  EXPECT_FALSE(queue.pending(nullptr));

  queue.finish(&b);  // not the active node: ignored
  EXPECT_EQ(queue.active(), &a);
  // Once `a` finishes, `b` does not start until the next pump.
  queue.finish(&a);
  EXPECT_EQ(queue.active(), nullptr);  // b waits for the next pump
  EXPECT_EQ(ran, (std::vector<std::string>{"start a"}));
  queue.pump();
  EXPECT_EQ(queue.active(), &b);
  queue.finish(&b);
  // `b` has finished, so this pump starts `c`.
  queue.pump();
  EXPECT_EQ(ran, (std::vector<std::string>{"start a", "start b", "start c"}));
}

TEST_F(OperationQueueTest, CancelFunctionsRunOnlyWhenATicketIsWithdrawn) {
  ASSERT_TRUE(queue.enqueue(&a, {}, record("cancel a")));
  ASSERT_TRUE(queue.enqueue(&b, {}, record("cancel b")));
  ASSERT_TRUE(queue.enqueue(&c, {}, record("cancel c")));

  // cancelQueued returns false for the running node, for a ticket already withdrawn and for null.
  // Only a withdrawal runs the ticket's cancel function.
  EXPECT_FALSE(queue.cancelQueued(&a));  // running: untouched
  EXPECT_EQ(queue.active(), &a);
  EXPECT_TRUE(queue.cancelQueued(&b));
  EXPECT_FALSE(queue.cancelQueued(&b));
  EXPECT_FALSE(queue.cancelQueued(nullptr));
  EXPECT_EQ(ran, (std::vector<std::string>{"cancel b"}));

  // abandon drops c's waiting ticket and clears a's active slot, and neither cancel function runs.
  queue.abandon(&c);
  EXPECT_FALSE(queue.pending(&c));
  queue.abandon(&a);
  EXPECT_EQ(queue.active(), nullptr);
  ASSERT_TRUE(queue.enqueue(&a, {}, record("cancel a")));
  ASSERT_TRUE(queue.enqueue(&b, {}, record("cancel b")));
  // close drops both new tickets without running their cancel functions, so "cancel b" is still
  // logged only once.
  queue.close();
  EXPECT_FALSE(queue.pending(&a));
  EXPECT_FALSE(queue.pending(&b));
  EXPECT_EQ(ran, (std::vector<std::string>{"cancel b"}));
}

// After close the queue does nothing: enqueue and cancelQueued return false, and pump, finish and
// abandon change nothing. There is no active node even though `a` was running.
TEST_F(OperationQueueTest, AClosedQueueRefusesEverything) {
  ASSERT_TRUE(queue.enqueue(&a, {}, {}));
  queue.close();
  EXPECT_TRUE(queue.closed());
  EXPECT_FALSE(queue.enqueue(&b, record("start b"), {}));
  EXPECT_FALSE(queue.cancelQueued(&b));
  queue.pump();
  queue.finish(&a);
  queue.abandon(&a);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(queue.active(), nullptr);
}

// `b` finishes from inside its own start, so the same pump goes on to start `c`, which is left
// active.
TEST_F(OperationQueueTest, AStartThatFinishesAtOnceLetsTheNextStartInTheSamePump) {
  queue.enqueue(&a, [] {}, {});  // a runs, so the next two wait
  queue.enqueue(&b, [this] {
    ran.push_back("start b");
    queue.finish(&b);
  }, {});
  queue.enqueue(&c, record("start c"), {});
  queue.finish(&a);
  queue.pump();
  EXPECT_EQ(ran, (std::vector<std::string>{"start b", "start c"}));
  EXPECT_EQ(queue.active(), &c);
}

TEST_F(OperationQueueTest, AnEnqueueInsideAStartOnlyAppends) {
  // `a` starts inside this outer enqueue. Its start function appends `b` and finishes `a`, but `b`
  // does not start until the start function has returned.
  queue.enqueue(&a, [this] {
    EXPECT_TRUE(queue.enqueue(&b, record("start b"), {}));
    queue.finish(&a);
    EXPECT_TRUE(ran.empty());  // not started from inside a's start
  }, {});
  EXPECT_EQ(ran, (std::vector<std::string>{"start b"}));  // the outer pump went on
  EXPECT_EQ(queue.active(), &b);
}

TEST_F(OperationQueueTest, AStartThatThrowsLeavesTheQueueUsable) {
  const auto failing = [] { throw error_t("no frames to stack"); };
  // enqueue passes the start's exception on and leaves `a` neither active nor holding a ticket.
  EXPECT_EQ(errorOf([&] { queue.enqueue(&a, failing, {}); }), "no frames to stack");
  EXPECT_EQ(queue.active(), nullptr);
  EXPECT_FALSE(queue.pending(&a));

  // The same through the per-frame pump: logged, not thrown; the next ticket waits
  // for the next pump.
  ASSERT_TRUE(queue.enqueue(&c, {}, {}));
  ASSERT_TRUE(queue.enqueue(&a, failing, {}));
  ASSERT_TRUE(queue.enqueue(&b, record("start b"), {}));
  // With `c` finished, `a` (which throws) and then `b` are waiting for pumpFrame.
  queue.finish(&c);
  {
    test::LogCapture log;
    // pumpFrame logs the failed start instead of throwing and returns false, and `b` is not
    // started in the same call. The next pumpFrame starts `b` and returns true.
    EXPECT_FALSE(queue.pumpFrame());
    EXPECT_EQ(log.count("[graph] operation start failed: no frames to stack"), 1);
  }
  EXPECT_EQ(queue.active(), nullptr);
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(queue.pumpFrame());
  EXPECT_EQ(queue.active(), &b);
  EXPECT_EQ(ran, (std::vector<std::string>{"start b"}));
  // The failed start left `a` without a ticket, so a new request from it is accepted.
  EXPECT_TRUE(queue.enqueue(&a, {}, {}));  // the failed node may ask again
}

}  // namespace
}  // namespace kelvo

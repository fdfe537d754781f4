// A node's work posts its completion to "main" from another thread; the node may be
// removed before "main" runs it. Run under AddressSanitizer and ThreadSanitizer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/threadQueue.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/operationQueue.h"

namespace kelvo {
namespace {

// Starts an operation whose work runs on "background" and reports back to "main".
class AsyncNode : public Node {
public:
  AsyncNode(ThreadQueue& main, ThreadQueue& background, int& completions)
      : main_(main), background_(background), completions_(completions) {}

  const char* typeName() const override { return "Async"; }
  const char* typeId() const override { return "async"; }

  bool startJob() {
    return enqueueOperation(
        [this] {
          std::function<void()> done = whileAlive([this] {
            ++completions_;
            parametersDirty = true;
            finishOperation();
          });
          ThreadQueue& main = main_;
          background_.post([&main, done] { main.post(done); });
        },
        {});
  }

private:
  ThreadQueue& main_;
  ThreadQueue& background_;
  int& completions_;
};

class NodeLivenessTest : public ::testing::Test {
protected:
  void SetUp() override {
    main.startPassive("main");
    background.start("background", false);
  }
  void TearDown() override { main.stop(true); }

  AsyncNode* addAsync() {
    auto node = std::make_unique<AsyncNode>(main, background, completions);
    node->setOperationQueue(&operations);
    return static_cast<AsyncNode*>(graph.addNode(std::move(node)));
  }

  ThreadQueue main;
  ThreadQueue background;
  OperationQueue operations;
  Graph graph;
  int completions = 0;
};

TEST_F(NodeLivenessTest, ACompletionReachesItsLiveNode) {
  AsyncNode* node = addAsync();
  ASSERT_TRUE(node->startJob());
  background.stop(false);  // its work has posted the completion
  main.pump();
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(node->parametersDirty);
  EXPECT_FALSE(node->operationPending());
}

TEST_F(NodeLivenessTest, ACompletionForARemovedNodeDoesNothing) {
  AsyncNode* node = addAsync();
  ASSERT_TRUE(node->startJob());
  background.stop(false);
  graph.removeNode(*node);
  EXPECT_EQ(operations.active(), nullptr);
  main.pump();
  EXPECT_EQ(completions, 0);

  // The queue serves the next node as usual.
  AsyncNode* next = addAsync();
  ASSERT_TRUE(next->startJob());
  EXPECT_EQ(operations.active(), next);
}

}  // namespace
}  // namespace kelvo

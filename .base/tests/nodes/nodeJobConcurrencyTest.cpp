// A node's background job: results only for the current generation and a live node,
// the ticket freed by the job that holds it, and a shutdown that waits for the worker,
// also for a job its stopping queue dropped unrun. Run under ASan and TSan.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/threadQueue.h"
#include "nodes/node.h"
#include "nodes/nodeJob.h"
#include "nodes/operationQueue.h"

namespace kelvo {
namespace {

class PlainNode : public Node {
public:
  const char* typeName() const override { return "Plain"; }
  const char* typeId() const override { return "plain"; }
};

class NodeJobTest : public ::testing::Test {
protected:
  void SetUp() override {
    main.startPassive("main");
    background.start("background", false);
    node.setOperationQueue(&operations);
  }
  void TearDown() override {
    background.stop(false);
    main.stop(true);
  }

  // A job that waits for its cancel flag or the gate, then reports its generation.
  void launch(NodeJob& job, std::atomic<bool>& gate, std::vector<uint64_t>& delivered) {
    const uint64_t generation = job.begin();
    ASSERT_TRUE(job.post([&job, &gate, &delivered, generation](const std::atomic<bool>& cancel) {
      while (!cancel.load() && !gate.load()) std::this_thread::yield();
      return std::function<void()>([&job, &delivered, generation] {
        if (job.current(generation)) delivered.push_back(generation);
      });
    }));
  }

  ThreadQueue main;
  ThreadQueue background;
  OperationQueue operations;
  PlainNode node;
};

TEST_F(NodeJobTest, OnlyTheCurrentGenerationsResultIsTaken) {
  NodeJob job(node, main, background);
  std::atomic<bool> gate{false};
  std::vector<uint64_t> delivered;
  launch(job, gate, delivered);
  std::shared_ptr<std::atomic<bool>> first = job.cancelFlag();
  job.stop();
  EXPECT_TRUE(first->load());
  EXPECT_EQ(job.cancelFlag(), nullptr);
  gate = true;
  launch(job, gate, delivered);
  background.stop(false);
  main.pump();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], job.generation());
  EXPECT_EQ(job.busy(), 0);
}

TEST_F(NodeJobTest, TheTicketIsFreedOnlyByTheJobHoldingIt) {
  NodeJob job(node, main, background);
  bool started = false;
  ASSERT_TRUE(node.enqueueOperation([&] { started = true; }, {}));
  ASSERT_TRUE(started);
  const uint64_t generation = job.begin();
  job.holdTicket(generation);
  EXPECT_FALSE(job.releaseTicket(generation + 1));
  EXPECT_EQ(operations.active(), &node);
  EXPECT_TRUE(job.releaseTicket(generation));
  EXPECT_EQ(job.ticket(), 0u);
  EXPECT_EQ(operations.active(), nullptr);
  EXPECT_FALSE(job.releaseTicket(generation));
}

TEST_F(NodeJobTest, ShutdownCancelsAndWaitsAndNoResultFollows) {
  std::atomic<bool> gate{false};
  std::vector<uint64_t> delivered;
  auto job = std::make_unique<NodeJob>(node, main, background);
  launch(*job, gate, delivered);
  std::atomic<bool> progressed{false};
  job->postMain([&] { progressed = true; });
  job->shutdown();  // returns only once the job saw its cancel flag and ended
  EXPECT_EQ(job->busy(), 0);
  job.reset();
  main.pump();
  EXPECT_TRUE(delivered.empty());
  EXPECT_FALSE(progressed.load());
}

TEST_F(NodeJobTest, AJobDroppedByAStoppingQueueIsNotWaitedFor) {
  NodeJob job(node, main, background);
  std::atomic<bool> gate{false};
  std::vector<uint64_t> delivered;
  launch(job, gate, delivered);  // occupies the worker until the gate opens
  launch(job, gate, delivered);  // stays queued
  EXPECT_EQ(job.busy(), 2);
  gate = true;
  background.stop(true);  // the queued one is destroyed unrun
  EXPECT_EQ(job.busy(), 0);
  EXPECT_FALSE(job.post([](const std::atomic<bool>&) { return std::function<void()>(); }));
  const uint64_t generation = job.begin();
  EXPECT_FALSE(job.post([](const std::atomic<bool>&) { return std::function<void()>(); }));
  EXPECT_EQ(job.cancelFlag(), nullptr);
  EXPECT_EQ(job.generation(), generation);
}

}  // namespace
}  // namespace kelvo

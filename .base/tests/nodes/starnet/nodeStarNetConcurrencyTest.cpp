// Removing a StarNet node while its tool runs: the destructor stops the job, waits for
// its worker and no result reaches the freed node. Run under ASan and TSan.
#include <gtest/gtest.h>

#include <vector>

#include "starnetTestBench.h"

namespace kelvo {
namespace {

class NodeStarNetRemovalTest : public test::StarNetTest {};

TEST_F(NodeStarNetRemovalTest, RemovingTheNodeMidRunWaitsForItsJob) {
  behave("sleep");
  auto node = makeNode();
  node->input(0).frame = frameOf(4, 4, std::vector<float>(4 * 4 * 4, 0.5f), 77, ImageDomain::linear);
  press(*node);
  waitStarted();
  ASSERT_TRUE(node->running());
  operations.abandon(node.get());
  node.reset();  // returns once the tool is killed and the job has ended
  main.pump();   // the late completion finds no node
  EXPECT_EQ(operations.active(), nullptr);
}

}  // namespace
}  // namespace kelvo

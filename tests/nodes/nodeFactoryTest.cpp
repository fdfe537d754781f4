/*
 * Checks NodeFactory's type table against create(): the first three rows are image, sequence and
 * stretch, every row's id builds a fresh unplaced node of that type and name, and any other id,
 * however close, builds nothing.
 */
#include <gtest/gtest.h>

#include "common/threadPool.h"
#include "common/threadQueue.h"
#include "gpu/gpuContext.h"
#include "gpu/gpuService.h"
#include "gpuTestContext.h"
#include "nodes/node.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"

namespace kelvo {
namespace {

class NodeFactoryTest : public ::testing::Test {
protected:
  GpuContext& context_ = test::gpu();  // the Stretch node builds its shaders
  ThreadQueue main_;
  ThreadQueue background_;
  ThreadPool pool_{1, "workers"};
  GpuService gpuService_{&main_};
  // Declared last, since members are built in declaration order and the factory takes the context,
  // both queues, the pool and the GPU service.
  NodeFactory factory_{context_, main_, background_, pool_, gpuService_};
};

TEST_F(NodeFactoryTest, EveryRowMakesItsOwnType) {
  const std::vector<NodeType>& types = NodeFactory::types();
  // types() hands back the same vector on every call.
  EXPECT_EQ(&types, &NodeFactory::types());
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[0].id, "image");
  EXPECT_EQ(types[0].name, "Image");
  EXPECT_EQ(types[1].id, "sequence");
  EXPECT_EQ(types[1].name, "Sequence");
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[2].id, "stretch");
  EXPECT_EQ(types[2].name, "Stretch");
  for (const NodeType& type : types) {
    const std::unique_ptr<Node> node = factory_.create(type.id);
    ASSERT_TRUE(node) << type.id;
    EXPECT_EQ(node->typeId(), type.id);
    EXPECT_EQ(node->typeName(), type.name);
    EXPECT_TRUE(node->id().empty());
    EXPECT_FALSE(node->placed());
    EXPECT_TRUE(NodeFactory::creatable(type.id));
  }
  EXPECT_EQ(factory_.create("image")->typeId(), nodeTypes::image);
  // Each create() call makes a new node; image and sequence cards are 140 wide, stretch 120, and
  // stretch reports settings version 2.
  EXPECT_FLOAT_EQ(factory_.create("image")->viewWidth(), 140);
  EXPECT_FLOAT_EQ(factory_.create("sequence")->viewWidth(), 140);
  EXPECT_EQ(factory_.create("stretch")->typeId(), nodeTypes::stretch);
  EXPECT_FLOAT_EQ(factory_.create("stretch")->viewWidth(), 120);
  EXPECT_EQ(factory_.create("stretch")->settingsVersion(), 2);
}

TEST_F(NodeFactoryTest, UnknownIdsMakeNothing) {
  // Ids are compared exactly; types whose nodes are not built yet are unknown too.
  for (const char* id : {"Image", "", "image ", "Stretch", "curves", "nothing"}) {
    EXPECT_FALSE(factory_.create(id)) << id;
    EXPECT_FALSE(NodeFactory::creatable(id)) << id;
  }
}

}  // namespace
}  // namespace kelvo

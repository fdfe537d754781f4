#include <gtest/gtest.h>

#include <algorithm>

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
  GpuContext& context_ = test::gpu();  // processing nodes load their shaders when made
  ThreadQueue main_;
  ThreadQueue background_;
  ThreadPool pool_{1, "workers"};
  GpuService gpuService_{&main_};
  NodeFactory factory_{context_, main_, background_, pool_, gpuService_};
};

TEST_F(NodeFactoryTest, EveryRowMakesItsOwnType) {
  const std::vector<NodeType>& types = NodeFactory::types();
  EXPECT_EQ(&types, &NodeFactory::types());
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[0].id, "image");
  EXPECT_EQ(types[0].name, "Image");
  EXPECT_EQ(types[1].id, "sequence");
  EXPECT_EQ(types[1].name, "Sequence");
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
  EXPECT_FLOAT_EQ(factory_.create("image")->viewWidth(), 140);
  EXPECT_FLOAT_EQ(factory_.create("sequence")->viewWidth(), 140);
}

TEST_F(NodeFactoryTest, ToneAndColourNodesKeepTheirMenuOrderWidthsAndVersions) {
  struct Row {
    const char* id;
    float width;
  };
  const Row rows[] = {{"adjustments", 130}, {"sharpen", 130}, {"curves", 100}, {"blend", 150}};
  size_t last = 0;
  for (const Row& row : rows) {
    const std::vector<NodeType>& types = NodeFactory::types();
    const auto at = std::find_if(types.begin(), types.end(), [&](const NodeType& t) { return t.id == row.id; });
    ASSERT_NE(at, types.end()) << row.id;
    const size_t index = static_cast<size_t>(at - types.begin());
    EXPECT_GT(index, last) << row.id;
    last = index;
    const std::unique_ptr<Node> node = factory_.create(row.id);
    EXPECT_FLOAT_EQ(node->viewWidth(), row.width) << row.id;
    EXPECT_EQ(node->settingsVersion(), 1) << row.id;
  }
}

TEST_F(NodeFactoryTest, UnknownIdsMakeNothing) {
  // Ids are compared exactly; types whose nodes are not built yet are unknown too.
  for (const char* id : {"Image", "", "image ", "stretch", "nothing"}) {
    EXPECT_FALSE(factory_.create(id)) << id;
    EXPECT_FALSE(NodeFactory::creatable(id)) << id;
  }
}

}  // namespace
}  // namespace kelvo

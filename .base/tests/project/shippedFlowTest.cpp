// The flow that ships with the program: start-up opens the first flow by name, which
// with no flows of the user's is an Image node feeding a Stretch node.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "gpuTestContext.h"
#include "nodes/graph.h"
#include "nodes/node.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"
#include "project/flow.h"
#include "scopedAppData.h"
#include "nodeFactoryRig.h"

namespace kelvo {
namespace {

TEST(ShippedFlow, StartUpOpensAnImageIntoAStretch) {
  test::ScopedAppData appData;
  const std::string path = flow::defaultPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(std::filesystem::path(path).filename(), "Stretch.kelvoflow");

  const test::NodeFactoryRig rig;
  const NodeFactory& factory = rig.factory;
  const std::unique_ptr<Graph> graph =
      flow::load(path, [&factory](const std::string& type) { return factory.create(type); });
  ASSERT_EQ(graph->nodes().size(), 2u);
  const Node& image = *graph->nodes()[0];
  const Node& stretch = *graph->nodes()[1];
  EXPECT_EQ(image.typeId(), nodeTypes::image);
  EXPECT_EQ(stretch.typeId(), nodeTypes::stretch);
  ASSERT_EQ(graph->links().size(), 1u);
  EXPECT_EQ(graph->links()[0].output, &image.output(0));
  EXPECT_EQ(graph->links()[0].input, &stretch.input(0));
}

}  // namespace
}  // namespace kelvo

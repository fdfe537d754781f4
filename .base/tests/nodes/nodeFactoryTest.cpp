/*
 * Checks the node factory's type table against a fixed list of every built type in menu order. For
 * each row it checks that the factory creates a node reporting the same id, name, card width and
 * settings version, and that the node starts without an id and unplaced. Add-on types are
 * creatable only when their external tool's executable exists. Unknown or near-miss ids create
 * nothing and are not creatable. The fixture's rig supplies the factory instance that all tests
 * use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "gpu/gpuContext.h"
#include "gpuTestContext.h"
#include "nodes/node.h"
#include "nodes/nodeFactory.h"
#include "nodes/nodeTypeIds.h"
#include "scopedAppData.h"
#include "starnet/starnetInstall.h"
#include "nodeFactoryRig.h"

namespace kelvo {
namespace {

class NodeFactoryTest : public ::testing::Test {
protected:
  test::NodeFactoryRig rig_;
  NodeFactory& factory_ = rig_.factory;
};

// Every type built so far, in menu order, as its node class reports it.
struct BuiltType {
  const char* id;
  const char* name;
  float cardWidth;
  int settingsVersion;
  bool addOn = false;  // creatable only while its external tool is installed
};
// Rows must follow NodeFactory::types() index by index, so a new type needs a row at its menu
// position, or the size and order checks fail.
constexpr BuiltType kBuilt[] = {
    {nodeTypes::image, "Image", 140, 1},
    {nodeTypes::sequence, "Sequence", 140, 1},
    {nodeTypes::dsoStacker, "DSO Stacker", 150, 4},
    {nodeTypes::adjustments, "Adjustments", 130, 1},
    {nodeTypes::sharpen, "Sharpen", 130, 1},
    {nodeTypes::stretch, "Stretch", 120, 2},
    {nodeTypes::background, "Background", 140, 1},
    {nodeTypes::colorCalibration, "Color Calibration", 130, 1},
    {nodeTypes::curves, "Curves", 100, 1},
    {nodeTypes::transform, "Transform", 110, 1},
    {nodeTypes::hdrCompose, "HDR Compose", 180, 1},
    {nodeTypes::blend, "Blend", 150, 1},
    {nodeTypes::starnet, "StarNet", 100, 2, true},
    {nodeTypes::graxpertBackground, "GraXpert Background", 170, 1, true},
    {nodeTypes::graxpertDenoise, "GraXpert Denoise", 140, 1, true},
    {nodeTypes::graxpertDeconvolution, "GraXpert Deconvolution", 170, 1, true},
};

TEST_F(NodeFactoryTest, EveryRowMakesItsOwnType) {
  const std::vector<NodeType>& types = NodeFactory::types();
  // Comparing addresses shows types() hands back one shared table, not a fresh copy per call.
  EXPECT_EQ(&types, &NodeFactory::types());
  ASSERT_EQ(types.size(), std::size(kBuilt));
  for (size_t i = 0; i < types.size(); ++i) {
    const BuiltType& built = kBuilt[i];
    SCOPED_TRACE(built.id);
    EXPECT_EQ(types[i].id, built.id);
    EXPECT_EQ(types[i].name, built.name);
    const std::unique_ptr<Node> node = factory_.create(built.id);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->typeId(), built.id);  // the shared constant itself
    EXPECT_STREQ(node->typeName(), built.name);
    EXPECT_FLOAT_EQ(node->viewWidth(), built.cardWidth);
    EXPECT_EQ(node->settingsVersion(), built.settingsVersion);
    EXPECT_TRUE(node->id().empty());
    EXPECT_FALSE(node->placed());
    // Add-on rows expect false here, so this test relies on their tools being absent where it
    // runs.
    EXPECT_EQ(NodeFactory::creatable(built.id), !built.addOn);
  }
}

TEST_F(NodeFactoryTest, StarNetIsCreatableOnlyWhileInstalled) {
  test::ScopedAppData appData;
  EXPECT_FALSE(NodeFactory::creatable(nodeTypes::starnet));
  std::filesystem::create_directories(starnetExePath().parent_path());
  // An executable file at the install path is enough to make StarNet creatable; the script's
  // content is never run here.
  std::ofstream(starnetExePath()) << "#!/bin/sh\n";
  EXPECT_TRUE(NodeFactory::creatable(nodeTypes::starnet));
}

TEST_F(NodeFactoryTest, UnknownIdsMakeNothing) {
  // Ids are compared exactly; types whose nodes are not built yet are unknown too.
  for (const char* id : {"Image", "", "image ", "Transform", "hdr", "nothing"}) {
    EXPECT_FALSE(factory_.create(id)) << id;
    EXPECT_FALSE(NodeFactory::creatable(id)) << id;
  }
}

}  // namespace
}  // namespace kelvo

// The value scale a frame was read with, through the processing nodes: each node whose
// result keeps its input's units passes the scale on, so that the display, Stretch and
// the export downstream map its values as they map the source's; Stretch and Curves,
// whose results are display-referred, say 0-1.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "gpuTestContext.h"
#include "nodeFactoryRig.h"
#include "nodeTestKit.h"
#include "nodes/curves/nodeCurves.h"
#include "nodes/nodeTypeIds.h"
#include "nodes/tone/nodeAdjustments.h"
#include "nodes/tone/nodeBlend.h"
#include "nodes/tone/nodeSharpen.h"
#include "nodes/transform/nodeTransform.h"

namespace kelvo {
namespace {

TEST(ValueScaleCarry, ProcessingNodesPassTheirInputsScaleOn) {
  test::NodeFactoryRig rig;
  GpuContext& gpu = test::gpu();
  const int side = 16;
  // A sky of 1000 ADU with a star, or the same in 0-1.
  const auto sky = [&](float top) {
    return test::pixelsOf(side, side, [=](int x, int y) {
      const float v = top * (x == 8 && y == 8 ? 0.9f : 0.015f + 0.001f * float((x * 7 + y * 3) % 5));
      return std::array<float, 4>{v, v * 0.9f, v * 1.1f, 1};
    });
  };
  const struct {
    const char* type;
    std::function<void(Node&)> set;  // parameters that make it run
    bool unitResult;
  } nodes[] = {
      {nodeTypes::adjustments, [](Node& n) { static_cast<NodeAdjustments&>(n).setVibrance(0.4f); }, false},
      {nodeTypes::sharpen, [](Node& n) { static_cast<NodeSharpen&>(n).setWeight(0, 1.5f); }, false},
      {nodeTypes::transform, [](Node& n) { static_cast<NodeTransform&>(n).toggleFlipH(); }, false},
      {nodeTypes::blend, [](Node& n) { static_cast<NodeBlend&>(n).setMode(NodeBlend::lighten); }, false},
      {nodeTypes::stretch, [](Node&) {}, true},
      {nodeTypes::curves,
       [](Node& n) {
         auto& curve = static_cast<NodeCurves&>(n).curve(0);
         curve.count = 3;
         curve.points[1] = {0.4f, 0.6f};
         curve.points[2] = {1, 1};
       },
       true},
  };
  for (const ValueScale scale : {ValueScale::Camera, ValueScale::Unit}) {
    Frame in = test::imageFrame(gpu, side, side, sky(scale == ValueScale::Camera ? 65535 : 1), 7);
    in.scale = scale;
    for (const auto& n : nodes) {
      SCOPED_TRACE(testing::Message() << n.type << ", input " << int(scale));
      const std::unique_ptr<Node> node = rig.factory.create(n.type);
      ASSERT_TRUE(node);
      n.set(*node);
      for (int i = 0; i < int(node->inputs().size()); ++i) test::feed(*node, i, in);
      node->evaluate();
      const Frame& out = node->output(0).frame;
      ASSERT_TRUE(out.image);
      EXPECT_NE(out.hash, in.hash);  // it ran
      EXPECT_EQ(out.scale, n.unitResult ? ValueScale::Unit : scale);
    }
  }
}

}  // namespace
}  // namespace kelvo

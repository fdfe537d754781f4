// The Stretch node's card and curve editor panel: what the card holds, the editor
// opened and closed through the card's button and the editor's close button, and the
// editor's histogram cache kept while the input and the points stay.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "gpu/imagePool.h"
#include "gpuTestContext.h"
#include "nodes/graph.h"
#include "nodeTestKit.h"
#include "nodes/stretch/nodeStretch.h"
#include "stretch/stretchPlot.h"
#include "syntheticFont.h"
#include "ui/controls/button.h"
#include "ui/controls/column.h"
#include "ui/controls/combo.h"
#include "ui/controls/floating.h"
#include "ui/context.h"
#include "ui/controls/nodeCard.h"
#include "ui/views/shell.h"

namespace kelvo {
namespace {

class NodeStretchViewTest : public ::testing::Test {
protected:
  NodeStretchViewTest() {
    source = static_cast<test::SourceNode*>(graph.addNode(std::make_unique<test::SourceNode>("source", 11), "source-00000001"));
    node = static_cast<NodeStretch*>(graph.addNode(std::make_unique<NodeStretch>(gpu), "stretch-00000001"));
    graph.connect(source->output(0), node->input(0));
    overlay.size = {1400, 1000};
    node->buildView(box);
    node->buildOverlay(overlay);
  }

  ui::NodeCard& card() { return static_cast<ui::NodeCard&>(*box.children.at(0)); }
  ui::View& bodyItem(size_t i) { return *card().body->children.at(i); }
  ui::Button& toggle() { return static_cast<ui::Button&>(bodyItem(2)); }
  ui::Floating& panel() { return static_cast<ui::Floating&>(*overlay.children.at(0)); }
  ui::StretchPlot& plot() { return static_cast<ui::StretchPlot&>(*panel().children.at(0)); }

  // A 64 x 48 ramp of values from 0.1 to 0.5 as the source's image.
  void giveInput() {
    const int w = 64, h = 48;
    std::vector<float> pixels(size_t(w) * h * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = pixels[i + 1] = pixels[i + 2] = 0.1f + 0.4f * float(i / 4) / (w * h - 1);
      pixels[i + 3] = 1;
    }
    source->image = gpu.images().acquireRef("test.ramp", w, h, VK_FORMAT_R32G32B32A32_SFLOAT);
    source->image->upload(pixels.data());
  }

  GpuContext& gpu = test::gpu();
  Graph graph;
  test::SourceNode* source = nullptr;
  NodeStretch* node = nullptr;
  ui::View box;
  ui::View overlay;
};

TEST_F(NodeStretchViewTest, TheCardHoldsTheCurveAutoAndTheEditorToggle) {
  ASSERT_EQ(box.children.size(), 1u);
  EXPECT_EQ(card().title, "Stretch");
  EXPECT_TRUE(card().hasToggle);
  EXPECT_TRUE(card().toggleOn);
  ASSERT_EQ(card().body->children.size(), 3u);
  auto& curve = static_cast<ui::Combo&>(bodyItem(0));
  EXPECT_EQ(curve.label, "Curve");
  EXPECT_EQ(curve.items, (std::vector<std::string>{"MTF", "Asinh", "GHS"}));
  EXPECT_EQ(curve.shownIndex(), 0);
  EXPECT_EQ(static_cast<ui::Button&>(bodyItem(1)).text, "Auto");
  EXPECT_EQ(toggle().shownText(), "Show editor");

  curve.onChange(2);
  EXPECT_EQ(node->mode(), stretch::kModeGhs);
  node->setMode(1);  // the combo follows the node
  EXPECT_EQ(curve.shownIndex(), 1);

  node->takeParametersDirty();
  card().onToggle(false);
  EXPECT_FALSE(node->enabled);
  EXPECT_FALSE(node->adjusting);
  EXPECT_TRUE(node->takeParametersDirty());
}

TEST_F(NodeStretchViewTest, TheEditorOpensAndClosesThroughTheButtons) {
  EXPECT_EQ(overlay.children.size(), 1u);
  EXPECT_TRUE(panel().hidden);
  EXPECT_EQ(panel().pos, (vec2{18, 64}));
  EXPECT_EQ(panel().size, (vec2{900, 300}));
  EXPECT_FALSE(node->editorShown());

  node->takeParametersDirty();
  toggle().click();
  EXPECT_FALSE(panel().hidden);
  EXPECT_EQ(toggle().shownText(), "Hide editor");
  EXPECT_EQ(panel().pos, (vec2{250, 350}));  // centred in an overlay outside a shell
  EXPECT_TRUE(node->takeParametersDirty());  // no input yet: evaluate to get one

  toggle().click();
  EXPECT_TRUE(panel().hidden);
  EXPECT_EQ(toggle().shownText(), "Show editor");
  toggle().click();
  plot().closeButton().click();
  EXPECT_TRUE(panel().hidden);
  EXPECT_EQ(toggle().shownText(), "Show editor");

  ui::View* tools = &box;
  ui::View* taken = nullptr;
  node->takeChrome(tools, taken);
  EXPECT_EQ(tools, nullptr);
  EXPECT_EQ(taken, &panel());
  toggle().click();  // the panel is no longer the node's
  EXPECT_TRUE(panel().hidden);
  EXPECT_FALSE(node->editorShown());
}

// In the window the overlay layer covers the whole shell: the editor opens centred over
// the viewport area, not over the node editor below it.
TEST(NodeStretchView, TheEditorOpensOverTheViewportArea) {
  ui::Context context(test::syntheticFont());
  ui::Shell& shell = context.root()->add<ui::Shell>();
  context.layoutFor(1400, 1000);
  NodeStretch node(test::gpu());
  ui::View box;
  node.buildView(box);
  node.buildOverlay(*shell.overlayLayer);
  auto& card = static_cast<ui::NodeCard&>(*box.children.at(0));
  static_cast<ui::Button&>(*card.body->children.at(2)).click();

  const ui::View& panel = *shell.overlayLayer->children.at(0);
  ASSERT_FALSE(panel.hidden);
  const ui::View& area = *shell.viewportArea;
  EXPECT_EQ(area.pos, (vec2{0, 32}));
  EXPECT_EQ(area.size, (vec2{1400, 656}));  // above the bottom panel's 312 points
  EXPECT_EQ(panel.pos, (vec2{250, 210}));
  EXPECT_GE(panel.pos.y, area.pos.y);
  EXPECT_LE(panel.pos.y + panel.size.y, area.pos.y + area.size.y);
}

TEST_F(NodeStretchViewTest, TheEditorsHistogramsFollowTheInputAndThePoints) {
  giveInput();
  graph.evaluate(*node);
  EXPECT_TRUE(node->fullBins().empty());  // the editor is hidden
  toggle().click();
  ASSERT_EQ(node->fullBins().size(), 1024u);
  ASSERT_EQ(node->zoomBins().size(), 1024u);
  // The input spans 0.1 to 0.5, the points 0 and 1: the range takes in both.
  EXPECT_EQ(node->fullMin(), 0.0f);
  EXPECT_EQ(node->fullMax(), 1.0f);

  // Points inside the range: only the zoom bins are made again.
  node->setLevels(0.2f, 0.5f, 0.4f);
  graph.evaluate(*node);
  EXPECT_EQ(node->fullMin(), 0.0f);
  uint64_t inZoom = 0;
  for (const uint32_t c : node->zoomBins()) inZoom += c;
  EXPECT_NEAR(double(inZoom), 64 * 48 * 0.5, 64 * 48 * 0.01);  // half the ramp lies in [0.2, 0.4]

  // A point outside it widens the full range.
  node->setLevels(-0.5f, 0.5f, 0.4f);
  graph.evaluate(*node);
  EXPECT_EQ(node->fullMin(), -0.5f);
  EXPECT_EQ(node->fullMax(), 0.5f);

  // Hidden, or passed through: the cache goes.
  toggle().click();
  EXPECT_TRUE(node->fullBins().empty());
  toggle().click();
  EXPECT_FALSE(node->zoomBins().empty());
  node->setEnabled(false);
  graph.evaluate(*node);
  EXPECT_FALSE(node->zoomBins().empty());  // still an input to show
  graph.disconnect(node->input(0));
  graph.evaluate(*node);
  EXPECT_TRUE(node->zoomBins().empty());
  EXPECT_TRUE(node->fullBins().empty());
}

}  // namespace
}  // namespace kelvo

// The Curves node's card and floating editor: showing and hiding the panel with the
// input's histogram, and the editor's scenarios: adding a point where the user presses,
// picking another curve from its line, dragging that stops at the neighbours and the
// plot's edges, deleting inner points only, the 24-point limit, the selector's dots and
// switches, and the resets.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "gpu/gpuContext.h"
#include "gpuTestContext.h"
#include "nodes/curves/curveEditor.h"
#include "nodes/curves/nodeCurves.h"
#include "nodeTestKit.h"
#include "syntheticFont.h"
#include "ui/canvas.h"
#include "ui/controls/button.h"
#include "ui/controls/floating.h"
#include "ui/controls/nodeCard.h"
#include "ui/icons.h"

namespace kelvo {
namespace {

using ui::CurveEditor;

// Drives the Curves node's UI the way a user would. SetUp gives the node a 40 by 30 gradient
// input, builds its card into box and its floating editor into overlay, and lays the panel out at
// 614 by 454. It keeps raw pointers to the card, its toggle button, the floating window, the panel
// and the CurveEditor. Tests press, drag, release and right-click the editor by first setting its
// pointer in editor coordinates, then check the editor's selection along with the node's curves,
// dirty flags and adjusting flag. setMaster writes the master curve directly and calls changed()
// so the editor and the lookup see it.
class CurveEditorTest : public ::testing::Test {
protected:
  static constexpr int kWidth = 40, kHeight = 30;

  void SetUp() override {
    // Red ramps with x, green ramps with y, and blue is a constant 0.5, so every blue count falls
    // into a single bin; 0x51 is the frame's hash.
    node.input(0).frame = test::imageFrame(gpu, kWidth, kHeight, test::pixelsOf(kWidth, kHeight, [](int x, int y) {
                                             return std::array<float, 4>{x / 40.0f, y / 30.0f, 0.5f, 1};
                                           }), 0x51);
    node.buildView(box);
    // Relies on the child order each build produces: the card first in box, the button first in
    // the card body, the floating first in overlay and the panel first in the floating.
    card = dynamic_cast<ui::NodeCard*>(box.children.at(0).get());
    button = dynamic_cast<ui::Button*>(card->body->children.at(0).get());
    node.buildOverlay(overlay);
    floating = dynamic_cast<ui::Floating*>(overlay.children.at(0).get());
    panel = dynamic_cast<ui::CurvesPanel*>(floating->children.at(0).get());
    // This panel size sets the editor's 598 by 388 plot, which the pixel positions in the tests
    // depend on.
    panel->size = {614, 454};
    panel->layout(font);
    editor = panel->editor;
  }

  // Presses the editor at p, in its own coordinates.
  void pressAt(vec2 p) {
    // press() reads the pointer, so the pointer must be set first.
    editor->pointer = p;
    editor->press();
  }

  vec2 pixelOf(CurvePoint point) const { return editor->toPixel(point); }

  void setMaster(std::vector<CurvePoint> points) {
    // Only count and the used points are written; slots past the new count keep whatever they
    // held.
    NodeCurves::Curve& master = node.curve(0);
    master.count = static_cast<uint8_t>(points.size());
    for (size_t i = 0; i < points.size(); ++i) master.points[i] = points[i];
    node.changed();
  }

  GpuContext& gpu = test::gpu();
  ui::Font font = test::syntheticFont();
  NodeCurves node{gpu};
  ui::View box, overlay;
  ui::NodeCard* card = nullptr;
  ui::Button* button = nullptr;
  ui::Floating* floating = nullptr;
  ui::CurvesPanel* panel = nullptr;
  CurveEditor* editor = nullptr;
};

TEST_F(CurveEditorTest, TheCardButtonShowsAndHidesThePanelWithTheHistogram) {
  EXPECT_EQ(card->title, "Curves");
  EXPECT_TRUE(card->hasToggle);
  // The floating window is 6 larger than the panel each way, and the editor keeps an 8-point
  // margin at the sides and bottom with 58 at the top.
  EXPECT_EQ(floating->pos, (vec2{18, 64}));
  EXPECT_EQ(floating->size, (vec2{620, 460}));
  EXPECT_TRUE(floating->hidden);
  EXPECT_EQ(button->shownText(), "Show editor");
  EXPECT_EQ(editor->pos, (vec2{8, 58}));
  EXPECT_EQ(editor->size, (vec2{598, 388}));
  // No counts are taken while the editor is hidden.
  EXPECT_TRUE(node.histogramBins()[0].empty());

  // Showing the editor counts the input: each of the three lists holds every one of the 1200
  // pixels once.
  button->onClick();
  EXPECT_FALSE(floating->hidden);
  EXPECT_EQ(button->shownText(), "Hide editor");
  for (const std::vector<unsigned>& list : node.histogramBins()) {
    ASSERT_EQ(list.size(), 256u);
    EXPECT_EQ(std::accumulate(list.begin(), list.end(), 0u), unsigned{kWidth * kHeight});
  }
  // Blue 0.5 is encoded before binning, so all pixels fall into bin floor(srgbEncode(0.5) * 256).
  EXPECT_EQ(node.histogramBins()[2][static_cast<size_t>(srgbEncode(0.5f) * 256)], unsigned{kWidth * kHeight})
      << "counted sRGB-encoded";

  // The close button hides it; a refresh then forgets the counts.
  panel->close->onClick();
  EXPECT_TRUE(floating->hidden);
  EXPECT_EQ(button->shownText(), "Show editor");
  // Refreshing while the editor is hidden drops the counts.
  node.refreshHistogram();
  EXPECT_TRUE(node.histogramBins()[0].empty());

  // Shown before the input has an image: the next publish is asked for.
  node.input(0).frame = Frame{};
  // Clears the flag so the next check sees only what showing the editor raises.
  node.takeParametersDirty();
  button->onClick();
  EXPECT_TRUE(node.takeParametersDirty());

  // Handed back: the button does nothing any more.
  ui::View *tools = nullptr, *chrome = nullptr;
  // takeChrome hands the floating window back as chrome and no tools; after that the button no
  // longer toggles it.
  node.takeChrome(tools, chrome);
  EXPECT_EQ(tools, nullptr);
  EXPECT_EQ(chrome, floating);
  const bool hidden = floating->hidden;
  button->onClick();
  EXPECT_EQ(floating->hidden, hidden);
  node.releaseView();
}

TEST_F(CurveEditorTest, TheReadoutIsInTheSpaceTheGridShows) {
  // The plot's centre is half way along both encoded axes, whatever it is in linear.
  pressAt(editor->size * 0.5f);
  ASSERT_EQ(editor->selected, 1);
  EXPECT_EQ(editor->selectionText(), "x 0.500   y 0.500");
}

TEST_F(CurveEditorTest, APressOnEmptySpaceAddsAPointAndDragsIt) {
  EXPECT_EQ(editor->selectionText(), "Click to add, right-click to delete");
  node.takeParametersDirty();
  // Empty space on the master curve: a point is added at index 1 and dragged at once, which raises
  // adjusting, lutDirty and the parameters flag.
  pressAt({100, 300});
  ASSERT_EQ(node.curve(0).count, 3);
  EXPECT_EQ(editor->selected, 1);
  EXPECT_TRUE(editor->dragging);
  EXPECT_TRUE(node.adjusting);
  EXPECT_TRUE(node.lutDirty());
  EXPECT_TRUE(node.takeParametersDirty());
  const CurvePoint added = node.curve(0).points[1];
  EXPECT_NEAR(added.x, editor->fromPixel({100, 300}).x, 1e-6f);

  // drag takes a delta from the press, so (100, 300) plus (50, -40) lands on pixel (150, 260).
  editor->drag({50, -40});
  const CurvePoint moved = node.curve(0).points[1];
  EXPECT_NEAR(moved.x, editor->fromPixel({150, 260}).x, 1e-6f);
  EXPECT_NEAR(moved.y, editor->fromPixel({150, 260}).y, 1e-6f);
  EXPECT_TRUE(node.takeParametersDirty());
  char text[64];
  // The readout shows encoded coordinates to three decimals, matching the grid.
  std::snprintf(text, sizeof text, "x %.3f   y %.3f", srgbEncode(moved.x), srgbEncode(moved.y));
  EXPECT_EQ(editor->selectionText(), text);

  editor->release();
  EXPECT_FALSE(editor->dragging);
  EXPECT_FALSE(node.adjusting);

  // Not within 1e-4 of x = 0 or x = 1.
  for (vec2 edge : {vec2{0.001f, 200}, vec2{597.99f, 200}}) {
    // These pixels map within 1e-4 of linear x 0 and 1, so addPoint refuses them and nothing gets
    // selected or dragged.
    pressAt(edge);
    EXPECT_EQ(node.curve(0).count, 3);
    EXPECT_EQ(editor->selected, -1);
    EXPECT_FALSE(editor->dragging);
  }
}

TEST_F(CurveEditorTest, APressOnAnotherCurvesLineSelectsItAndAddsNothing) {
  NodeCurves::Curve& red = node.curve(1);
  red.count = 3;
  // Red dips to 0.05 at x 0.5, well clear of the master diagonal.
  red.points[1] = {0.5f, 0.05f};
  red.points[2] = {1, 1};
  node.changed();
  const vec2 onRed = editor->displaySample(1, 0.5f);
  // The press is on red's line while master is selected, so it switches the editor and the
  // selector to channel 1 and adds a point to neither curve.
  pressAt(onRed);
  EXPECT_EQ(editor->channel, 1);
  EXPECT_EQ(panel->channels->selected, 1);
  EXPECT_EQ(node.curve(0).count, 2);
  EXPECT_EQ(node.curve(1).count, 3);
  EXPECT_FALSE(editor->dragging);

  // On the red curve's own point now: it is selected and dragged.
  pressAt(editor->toPixel(red.points[1]));
  // Now that red is selected, a press on its inner point starts a drag.
  EXPECT_EQ(editor->selected, 1);
  EXPECT_TRUE(editor->dragging);
  editor->release();
}

TEST_F(CurveEditorTest, DraggingStopsShortOfNeighboursAndAtThePlotsEdges) {
  setMaster({{0, 0}, {0.3f, 0.3f}, {0.6f, 0.6f}, {1, 1}});
  pressAt(pixelOf({0.3f, 0.3f}));
  ASSERT_EQ(editor->selected, 1);
  // Each drag is measured from the press: far right stops 1e-4 short of 0.6, far up clamps y to 1,
  // far down clamps it to 0.
  editor->drag({500, 0});
  EXPECT_NEAR(node.curve(0).points[1].x, 0.6f - 1e-4f, 1e-7f);
  editor->drag({0, -1000});
  EXPECT_EQ(node.curve(0).points[1].y, 1.0f);
  editor->drag({0, 5000});
  EXPECT_EQ(node.curve(0).points[1].y, 0.0f);
  editor->release();

  // An end point is selected but not dragged.
  pressAt(pixelOf({1, 1}));
  // End points can be selected but are never dragged, so adjusting stays false and the later drag
  // leaves (1, 1) in place.
  EXPECT_EQ(editor->selected, 3);
  EXPECT_FALSE(editor->dragging);
  EXPECT_FALSE(node.adjusting);
  editor->drag({-100, 100});
  EXPECT_EQ(node.curve(0).points[3], (CurvePoint{1, 1}));
}

TEST_F(CurveEditorTest, APanelDiscardedMidDragLowersAdjusting) {
  pressAt({100, 300});
  ASSERT_TRUE(node.adjusting);
  ui::View *tools = nullptr, *chrome = nullptr;
  node.takeChrome(tools, chrome);
  // Destroying the floating panel mid-drag has to clear the node's adjusting flag.
  overlay.children.clear();
  EXPECT_FALSE(node.adjusting);
}

TEST_F(CurveEditorTest, ARightClickDeletesInnerPointsOnly) {
  setMaster({{0, 0}, {0.3f, 0.4f}, {1, 1}});
  editor->pointer = pixelOf({1, 1});
  // Right-clicks on the two end points delete nothing.
  editor->secondaryClick();
  editor->pointer = pixelOf({0, 0});
  editor->secondaryClick();
  EXPECT_EQ(node.curve(0).count, 3);
  node.takeParametersDirty();
  // 3 pixels off the inner point is still within the hit radius, so it is deleted and the
  // selection cleared.
  editor->pointer = pixelOf({0.3f, 0.4f}) + vec2{3, 3};
  editor->secondaryClick();
  EXPECT_EQ(node.curve(0).count, 2);
  EXPECT_EQ(editor->selected, -1);
  EXPECT_TRUE(node.takeParametersDirty());
}

TEST_F(CurveEditorTest, TwentyFourPointsTakeNoMore) {
  std::vector<CurvePoint> points;
  for (int i = 0; i < 24; ++i) points.push_back({i / 23.0f, i / 23.0f});
  setMaster(points);
  // With 24 points the press adds nothing and selects nothing.
  pressAt({300, 350});
  EXPECT_EQ(node.curve(0).count, 24);
  EXPECT_EQ(editor->selected, -1);
  EXPECT_FALSE(editor->dragging);
}

TEST_F(CurveEditorTest, TheSelectorsDotsSelectAndItsButtonsSwitchCurves) {
  ui::Canvas canvas(gpu, font);  // builds the icon atlas
  ui::CurveChannels& channels = *panel->channels;
  channels.layout(font);
  // Curve 1's toggle sits at (34, 24) and shows On while the curve is enabled.
  EXPECT_EQ(channels.toggles[1]->pos, (vec2{34, 24}));
  EXPECT_EQ(channels.toggles[1]->shownIcon(), ui::Icons::instance().get("On"));
  EXPECT_EQ(channels.toggles[1]->tooltipText(), "Disable curve");

  channels.pointer = {44 + 6, 12};  // within 10 points of the red dot
  channels.click();
  EXPECT_EQ(channels.selected, 1);
  EXPECT_EQ(editor->channel, 1);
  channels.pointer = {60, 40};  // on no dot
  channels.click();
  EXPECT_EQ(channels.selected, 1);

  node.takeParametersDirty();
  // Disabling red marks the lookup and the parameters dirty and swaps the icon and tooltip.
  channels.toggles[1]->onClick();
  EXPECT_FALSE(node.curve(1).enabled);
  EXPECT_TRUE(node.lutDirty());
  EXPECT_TRUE(node.takeParametersDirty());
  ASSERT_NE(ui::Icons::instance().get("Off"), nullptr);
  EXPECT_EQ(channels.toggles[1]->shownIcon(), ui::Icons::instance().get("Off"));
  EXPECT_EQ(channels.toggles[1]->tooltipText(), "Enable curve");
  node.resetAll();  // a change made elsewhere shows too
  ASSERT_TRUE(node.curve(1).enabled);
  EXPECT_EQ(channels.toggles[1]->shownIcon(), ui::Icons::instance().get("On"));
  // Disables red again so the drawing below shows it off.
  channels.toggles[1]->onClick();

  canvas.begin();
  channels.draw(canvas);
  std::vector<float> ringAlphas;
  for (const ui::Draw& draw : canvas.draws())
    if (draw.kind == ui::kDrawCircles && draw.radius == 8) ringAlphas.push_back(draw.color.w);
  EXPECT_EQ(ringAlphas, (std::vector<float>{1, 0.35f, 1, 1}));

  // A disabled selected curve takes no points.
  pressAt({300, 100});
  // The press lands on empty space, yet the disabled red curve keeps its two points.
  EXPECT_EQ(node.curve(1).count, 2);
}

TEST_F(CurveEditorTest, ResetsAndTheHistogramBehindThePlot) {
  setMaster({{0, 0}, {0.3f, 0.4f}, {1, 1}});
  node.curve(2).enabled = false;
  // reset restores only the selected master curve; resetAll then restores all four curves,
  // including the disabled one and the edited red.
  panel->reset->onClick();
  EXPECT_EQ(node.curve(0).count, 2);
  node.curve(1).count = 3;
  node.curve(1).points[2] = {1, 1};
  panel->resetAll->onClick();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(node.curve(i), NodeCurves::identity()) << i;

  ui::Canvas canvas(gpu, font);
  canvas.begin();
  editor->draw(canvas);
  // Vertex count with the histogram empty; toggleEditor shows the editor, which fills the counts,
  // so the next draw adds columns.
  const size_t without = canvas.vertices().size();
  node.toggleEditor();
  canvas.begin();
  editor->draw(canvas);
  EXPECT_GT(canvas.vertices().size(), without) << "histogram columns drawn";
}

}  // namespace
}  // namespace kelvo

// The curve editor as a view: where its controls and plot lie, which controls each
// mode shows, the view switch, pointer gestures through the interface context (a drag
// of the black point, the cursor it asks for), and what it draws.
#include <gtest/gtest.h>

#include <string>

#include "gpuTestContext.h"
#include "nodes/stretch/nodeStretch.h"
#include "stretch/stretchPlot.h"
#include "syntheticFont.h"
#include "ui/canvas.h"
#include "ui/context.h"
#include "ui/controls/button.h"
#include "ui/controls/combo.h"
#include "ui/controls/floating.h"
#include "ui/controls/slider.h"

namespace kelvo::ui {
namespace {

// A 900 x 300 editor at (50, 40) in a 1200 x 800 window, inside its floating panel as
// the node places it: its plot is 876 x 244 at (12, 34) in the editor, with 8 points of
// gap and the axis line of 14 points below.
class StretchPlotTest : public ::testing::Test {
protected:
  explicit StretchPlotTest(bool withCanvas = false)
      : context(withCanvas ? Context(test::gpu(), test::syntheticFont()) : Context(test::syntheticFont())) {
    Floating& panel = context.root()->add<View>().add<Floating>();  // in the overlay layer
    panel.pos = {47, 37};
    panel.size = {906, 306};
    plot = &panel.add<StretchPlot>(node);
    context.resize(1200, 800);
    context.layoutFor(1200, 800);
  }

  // A point of the plot's surface in window coordinates.
  vec2 window(vec2 local) const { return vec2{50 + 12, 40 + 34} + local; }

  NodeStretch node{test::gpu()};
  Context context;
  StretchPlot* plot = nullptr;
};

TEST_F(StretchPlotTest, ControlsAndPlotTakeTheirPlaces) {
  EXPECT_EQ(plot->modeCombo().pos, (vec2{12, 6}));
  EXPECT_EQ(plot->modeCombo().size, (vec2{80, 20}));
  EXPECT_EQ(plot->autoButton().pos, (vec2{100, 6}));
  EXPECT_EQ(plot->zoomButton().pos, (vec2{168, 6}));
  EXPECT_EQ(plot->dragTargetCombo().pos, (vec2{236, 6}));
  EXPECT_EQ(plot->localSlider().pos, (vec2{236, 6}));
  EXPECT_EQ(plot->closeButton().pos, (vec2{874, 6}));
  EXPECT_EQ(plot->closeButton().size, (vec2{20, 20}));
  EXPECT_EQ(plot->closeButton().tooltip, "Close");
  const vec4 r = plot->plotRect(14);
  EXPECT_EQ(r.x, 12);
  EXPECT_EQ(r.y, 34);
  EXPECT_EQ(r.z, 876);
  EXPECT_EQ(r.w, 300 - 14 - 8 - 34);
  EXPECT_EQ(plot->surface().pos, (vec2{12, 34}));
  EXPECT_EQ(plot->model().surfaceSize(), (vec2{876, 244}));
}

TEST_F(StretchPlotTest, EachModeShowsItsOwnControls) {
  struct Case {
    int mode;
    bool dragTarget, local;
    const char* tooltip;
  };
  for (const Case c : {Case{stretch::kModeMtf, false, false, "Midtone Transfer Function"},
                       Case{stretch::kModeAsinh, true, false, "Hyperbolic Arcsine"},
                       Case{stretch::kModeGhs, false, true, "Generalized Hyperbolic Stretch"}}) {
    SCOPED_TRACE(c.mode);
    node.setMode(c.mode);
    context.layoutFor(1200, 800);
    EXPECT_EQ(plot->modeCombo().shownIndex(), c.mode);
    EXPECT_EQ(plot->modeCombo().tooltipText(), c.tooltip);
    EXPECT_EQ(plot->dragTargetCombo().hidden, !c.dragTarget);
    EXPECT_EQ(plot->localSlider().hidden, !c.local);
  }
  plot->modeCombo().onChange(0);
  EXPECT_EQ(node.mode(), stretch::kModeMtf);

  node.setGhsLocal(3.5f);
  EXPECT_EQ(plot->localSlider().shownValue(), 3.5f);
  plot->localSlider().onPress();
  EXPECT_TRUE(node.adjusting);
  plot->localSlider().onChange(-2);
  plot->localSlider().onRelease();
  EXPECT_FALSE(node.adjusting);
  EXPECT_EQ(node.settings().ghsLocal, -2.0f);

  plot->dragTargetCombo().onChange(1);
  EXPECT_EQ(plot->model().asinhDrag, StretchPlotModel::kDragStrength);
}

TEST_F(StretchPlotTest, TheZoomButtonSwitchesTheView) {
  EXPECT_TRUE(plot->model().fullRange());
  EXPECT_EQ(plot->zoomButton().shownText(), "Zoom");
  EXPECT_EQ(plot->zoomButton().tooltipText(), "zoom to limits");
  plot->zoomButton().click();
  EXPECT_FALSE(plot->model().fullRange());
  EXPECT_EQ(plot->zoomButton().shownText(), "Full");
  EXPECT_EQ(plot->zoomButton().tooltipText(), "full range");
  plot->zoomButton().click();
  EXPECT_TRUE(plot->model().fullRange());
}

TEST_F(StretchPlotTest, DraggingTheBlackPointThroughTheContext) {
  node.setLevels(0.1f, 0.5f, 0.6f);
  const float black = plot->model().axisLocal(0.1f, 876);
  const float white = plot->model().axisLocal(0.6f, 876);
  context.pointerMove(window({black + 2, 100}));
  EXPECT_EQ(context.cursorStyle(), CursorStyle::sizeWE);
  context.pointerDown(window({black + 2, 100}), false, false);
  EXPECT_EQ(plot->model().target(), StretchPlotModel::kBlack);
  EXPECT_TRUE(node.adjusting);
  context.pointerMove(window({white + 50, 100}));
  EXPECT_FLOAT_EQ(node.settings().black, 0.6f - 1e-4f);
  context.pointerUp(window({white + 50, 100}));
  EXPECT_FALSE(node.adjusting);
  EXPECT_EQ(plot->model().target(), StretchPlotModel::kNone);
  context.pointerMove(window({5, 5}));  // far from the curve and the points
  EXPECT_EQ(context.cursorStyle(), CursorStyle::arrow);
}

class StretchPlotDrawTest : public StretchPlotTest {
protected:
  StretchPlotDrawTest() : StretchPlotTest(true) {}

  // Stroke instances of the frame: the curves and the identity line.
  size_t strokes() {
    context.drawFrame();
    return context.canvas()->strokes().size();
  }
};

TEST_F(StretchPlotDrawTest, EqualPointsDrawNoCurve) {
  node.setLevels(0.2f, 0.3f, 0.7f);
  const size_t withCurve = strokes();
  EXPECT_GE(withCurve, 100u);  // 256 segments, less those of zero length
  node.setLevels(0.4f, 0.3f, 0.4f);
  EXPECT_LT(strokes(), withCurve - 100);
  plot->zoomButton().click();  // the zoom view always draws the identity and the curve
  EXPECT_GE(strokes(), 2 * 100u);
}

}  // namespace
}  // namespace kelvo::ui

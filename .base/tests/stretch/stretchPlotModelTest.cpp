// The curve editor's arithmetic on a Stretch node: the log axes of both views, which
// handle a press grabs, drags of the points, the protect points and the curve in each
// mode, the cursor, and the histogram's columns. The node's full histogram range is
// its initial [0, 1]; the surface is 400 x 200 points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gpuTestContext.h"
#include "nodes/stretch/nodeStretch.h"
#include "stretch/stretchAsinh.h"
#include "stretch/stretchMTF.h"
#include "stretch/stretchPlotModel.h"

namespace kelvo::ui {
namespace {

constexpr float kW = 400;
constexpr float kH = 200;

class StretchPlotModelTest : public ::testing::Test {
protected:
  StretchPlotModelTest() { model.setSurfaceSize({kW, kH}); }

  // The point of the zoom view's curve at normalised input t.
  vec2 zoomCurveAt(float t) const {
    return {StretchPlotModel::logPosition(t) * kW, kH * (1 - model.response(t))};
  }

  NodeStretch node{test::gpu()};
  StretchPlotModel model{node};
};

TEST_F(StretchPlotModelTest, LogAxesMapBothWays) {
  EXPECT_EQ(StretchPlotModel::logFraction(0), 0.0f);
  EXPECT_NEAR(StretchPlotModel::logFraction(1), 1.0f, 1e-5f);
  EXPECT_NEAR(StretchPlotModel::logFraction(0.25f), 1e-3f, 1e-4f);  // a quarter of the way: 0.001
  for (const float v : {0.0f, 1e-4f, 0.003f, 0.1f, 0.5f, 1.0f})
    EXPECT_NEAR(StretchPlotModel::logFraction(StretchPlotModel::logPosition(v)), v, 1e-5f + v * 1e-5f);

  node.setLevels(0.1f, 0.5f, 0.6f);
  EXPECT_TRUE(model.fullRange());
  for (const float x : {0.0f, 37.0f, 200.0f, 399.0f})
    EXPECT_NEAR(model.axisLocal(model.axisValue(x), kW), x, 0.01f);
  EXPECT_FLOAT_EQ(model.normLocal(0, kW), model.axisLocal(0.1f, kW));
  EXPECT_FLOAT_EQ(model.normLocal(1, kW), model.axisLocal(0.6f, kW));
  EXPECT_NEAR(model.normAt(model.axisLocal(0.35f, kW)), 0.5f, 1e-4f);

  model.toggleView();
  EXPECT_FALSE(model.fullRange());
  EXPECT_FLOAT_EQ(model.normLocal(0.01f, kW), StretchPlotModel::logPosition(0.01f) * kW);
  EXPECT_NEAR(model.normAt(kW / 2), StretchPlotModel::logFraction(0.5f), 1e-7f);

  model.toggleView();
  node.setLevels(0.4f, 0.5f, 0.4f);  // black on white
  EXPECT_EQ(model.normAt(100), 0.0f);
  float level;
  EXPECT_FALSE(model.fullCurveHit({100, 100}, level));  // no curve to grab
}

// Coinciding handles go by priority: symmetry, low protect, high protect, black,
// white; otherwise the nearest within 10 points wins.
TEST_F(StretchPlotModelTest, TheNearestHandleWinsAndTiesFollowThePriorities) {
  struct Case {
    const char* what;
    int mode;
    float black, white, LP, SP, HP;
    float pointer;  // data value under the pointer
    float offset;   // points right of it
    int expected;
  };
  const Case cases[] = {
      {"all GHS handles on black", stretch::kModeGhs, 0.2f, 0.7f, 0, 0, 0, 0.2f, 0, StretchPlotModel::kSymmetry},
      {"low protect on black", stretch::kModeGhs, 0.2f, 0.7f, 0, 0.5f, 0.5f, 0.2f, 0, StretchPlotModel::kLowProtect},
      {"high protect on white", stretch::kModeGhs, 0.2f, 0.7f, 0, 0, 1, 0.7f, 0, StretchPlotModel::kHighProtect},
      {"black on white", stretch::kModeMtf, 0.4f, 0.4f, 0, 0, 1, 0.4f, 0, StretchPlotModel::kBlack},
      {"nearer white", stretch::kModeMtf, 0.01f, 0.012f, 0, 0, 1, 0.012f, -1, StretchPlotModel::kWhite},
      {"within reach", stretch::kModeMtf, 0.2f, 0.7f, 0, 0, 1, 0.7f, 9.5f, StretchPlotModel::kWhite},
      {"out of reach", stretch::kModeMtf, 0.2f, 0.7f, 0, 0, 1, 0.7f, 10.5f, StretchPlotModel::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NodeStretch fresh(test::gpu());
    StretchPlotModel plot(fresh);
    plot.setSurfaceSize({kW, kH});
    fresh.setMode(c.mode);
    fresh.setLevels(c.black, 0.5f, c.white);
    fresh.setGhsLevels(c.black, c.white);
    fresh.setGhsHighProtect(c.HP);
    fresh.setGhsSymmetry(c.SP);
    fresh.setGhsLowProtect(c.LP);
    EXPECT_EQ(plot.axisGrab({plot.axisLocal(c.pointer, kW) + c.offset, 50}), c.expected);
  }
}

TEST_F(StretchPlotModelTest, TheZoomViewHasHandlesOnlyInGhsMode) {
  model.toggleView();
  node.setLevels(0.1f, 0.3f, 0.8f);
  const vec2 onCurve = zoomCurveAt(0.2f);
  EXPECT_EQ(model.axisGrab({0, 0}), StretchPlotModel::kNone);
  EXPECT_EQ(model.plotCursor(onCurve), CursorStyle::sizeNS);
  model.pressPlot({3, kH});  // the curve at the left edge: too near the side
  EXPECT_EQ(model.target(), StretchPlotModel::kNone);
  EXPECT_FALSE(node.adjusting);
  const vec2 right = zoomCurveAt(1);
  model.pressPlot({right.x - 3, right.y});
  EXPECT_EQ(model.target(), StretchPlotModel::kNone);

  node.setMode(stretch::kModeGhs);
  node.setGhsSymmetry(0.05f);
  EXPECT_EQ(model.axisGrab({model.normLocal(0.05f, kW) + 2, 0}), StretchPlotModel::kSymmetry);
  EXPECT_EQ(model.axisGrab({model.normLocal(0, kW), 0}), StretchPlotModel::kLowProtect);
}

TEST_F(StretchPlotModelTest, DraggingTheBlackPointStopsBelowTheWhitePoint) {
  for (const int mode : {stretch::kModeMtf, stretch::kModeAsinh, stretch::kModeGhs}) {
    SCOPED_TRACE(mode);
    node.setMode(mode);
    node.setLevels(0.1f, 0.3f, 0.5f);
    node.setAsinhLevels(0.1f, 0.4f, 0.5f);
    node.setGhsLevels(0.1f, 0.5f);
    node.setGhsSymmetry(0.5f);  // keeps the GHS handles off the black point
    node.setGhsLowProtect(0.5f);
    const float black = model.axisLocal(0.1f, kW);
    model.pressPlot({black, 20});
    ASSERT_EQ(model.target(), StretchPlotModel::kBlack);
    EXPECT_TRUE(node.adjusting);
    EXPECT_EQ(model.plotCursor({0, 0}), CursorStyle::sizeWE);
    model.dragPlot({kW, 0});  // far past the white point
    EXPECT_FLOAT_EQ(model.blackPoint(), 0.5f - 1e-4f);
    EXPECT_EQ(model.whitePoint(), 0.5f);
    model.releasePlot();
    EXPECT_FALSE(node.adjusting);
    EXPECT_EQ(model.target(), StretchPlotModel::kNone);
    // The other values of the mode stay.
    EXPECT_EQ(node.settings().midtone, 0.3f);
    EXPECT_EQ(node.settings().asinhMidtone, 0.4f);
  }
  node.setMode(stretch::kModeMtf);
  node.setLevels(0.1f, 0.3f, 0.5f);
  model.pressPlot({model.axisLocal(0.5f, kW), 0});
  ASSERT_EQ(model.target(), StretchPlotModel::kWhite);
  model.dragPlot({-kW, 0});
  EXPECT_FLOAT_EQ(model.whitePoint(), 0.1f + 1e-4f);
  EXPECT_EQ(model.blackPoint(), 0.1f);
}

TEST_F(StretchPlotModelTest, ProtectPointsAreDraggedWithinEachOther) {
  node.setMode(stretch::kModeGhs);
  model.toggleView();
  node.setGhsSymmetry(0.2f);
  node.setGhsLowProtect(0.1f);
  model.pressPlot({model.normLocal(0.1f, kW), 0});
  ASSERT_EQ(model.target(), StretchPlotModel::kLowProtect);
  model.dragPlot({kW, 0});
  EXPECT_EQ(node.settings().ghsLowProtect, 0.2f);  // held at the symmetry point
  model.releasePlot();
  model.pressPlot({model.normLocal(0.2f, kW) + 4, 0});
  ASSERT_EQ(model.target(), StretchPlotModel::kSymmetry);  // beats the low protect point there
  model.dragPlot({model.normLocal(0.5f, kW) - model.normLocal(0.2f, kW), 0});
  EXPECT_NEAR(node.settings().ghsSymmetry, model.normAt(model.normLocal(0.5f, kW) + 4), 1e-6f);
  model.releasePlot();
}

// A curve drag moves the curve through the pointer at the grabbed input.
TEST_F(StretchPlotModelTest, CurveDragsPassThroughThePointer) {
  struct Case {
    int mode;
    int asinhDrag;
  };
  for (const Case c : {Case{stretch::kModeMtf, 0}, Case{stretch::kModeAsinh, StretchPlotModel::kDragMidtone},
                       Case{stretch::kModeAsinh, StretchPlotModel::kDragStrength},
                       Case{stretch::kModeGhs, 0}}) {
    SCOPED_TRACE(c.mode * 10 + c.asinhDrag);
    NodeStretch fresh(test::gpu());
    StretchPlotModel plot(fresh);
    plot.setSurfaceSize({kW, kH});
    plot.toggleView();
    plot.asinhDrag = StretchPlotModel::AsinhDrag(c.asinhDrag);
    fresh.setMode(c.mode);
    fresh.setStrengthPercent(20);
    fresh.setGhsStretch(2);
    fresh.setGhsSymmetry(0.01f);  // the GHS curve rises with its strength above it
    const float t = 0.05f;
    const vec2 at{StretchPlotModel::logPosition(t) * kW, kH * (1 - plot.response(t))};
    plot.pressPlot(at);
    ASSERT_EQ(plot.target(), StretchPlotModel::kCurve);
    EXPECT_EQ(plot.plotCursor({0, 0}), CursorStyle::sizeNS);
    const float g = plot.grabbedLevel();
    EXPECT_NEAR(g, t, 1e-3f);
    const float before = plot.response(g);
    plot.dragPlot({0, -40});  // up by a fifth of the height
    EXPECT_NEAR(plot.response(g), std::min(before + 0.2f, 1.0f), 2e-3f);
    EXPECT_TRUE(fresh.adjusting);
    plot.releasePlot();
    EXPECT_FALSE(fresh.adjusting);
  }
}

TEST_F(StretchPlotModelTest, AnAsinhStrengthDragStoresTheSolvedFactorThroughThePercentScale) {
  node.setMode(stretch::kModeAsinh);
  node.setAsinhLevels(0, 0.4f, 1);
  node.setStrengthPercent(10);
  model.asinhDrag = StretchPlotModel::kDragStrength;
  model.toggleView();
  const float t = 0.1f;
  const vec2 at{StretchPlotModel::logPosition(t) * kW, kH * (1 - model.response(t))};
  model.pressPlot(at);
  ASSERT_EQ(model.target(), StretchPlotModel::kCurve);
  const float before = node.settings().asinhStretch;
  model.dragPlot({0, -30});  // upward
  EXPECT_GT(node.settings().asinhStretch, before);
  const float y = 1 - (at.y - 30) / kH;
  const float solved = stretch::asinh::stretchFor(model.grabbedLevel(), stretch::mtf::inputFor(y, 0.4f));
  EXPECT_EQ(node.settings().asinhStretch,
            stretch::asinh::stretchFromUiPercent(stretch::asinh::uiPercentFromStretch(solved)));
}

TEST_F(StretchPlotModelTest, TheCursorSaysWhatAPressWouldGrab) {
  node.setLevels(0.2f, 0.2f, 0.8f);
  EXPECT_EQ(model.plotCursor({model.axisLocal(0.2f, kW) + 5, 0}), CursorStyle::sizeWE);
  float level = 0;
  // On the full range view's curve between the points.
  const float x = model.axisLocal(0.5f, kW);
  const float y = kH * (1 - model.response((model.axisValue(x) - 0.2f) / 0.6f));
  EXPECT_TRUE(model.fullCurveHit({x, y}, level));
  EXPECT_NEAR(level, 0.5f, 0.01f);
  EXPECT_EQ(model.plotCursor({x, y + 3}), CursorStyle::sizeNS);
  EXPECT_EQ(model.plotCursor({x, y + 40}), CursorStyle::arrow);
  model.setSurfaceSize({3, 3});
  EXPECT_EQ(model.curveDistance({1, 1}), 1e9f);
  EXPECT_FALSE(model.fullCurveHit({1, 1}, level));
}

TEST(StretchPlotColumns, LogBinsScaledAndSmoothed) {
  EXPECT_TRUE(StretchPlotModel::histogramColumns({}, 10).empty());
  EXPECT_TRUE(StretchPlotModel::histogramColumns(std::vector<uint32_t>(1024, 0), 10).empty());
  // A count in the top bin: only the last column, [323, 1024) on the log axis, holds
  // it; smoothing lends its left neighbour 0.15 of it and keeps 0.85 at the end.
  std::vector<uint32_t> bins(1024, 0);
  bins[1023] = 100;
  const std::vector<float> columns = StretchPlotModel::histogramColumns(bins, 8);
  ASSERT_EQ(columns.size(), 8u);
  const float last = std::log1p(100.0f / (1024 - 323)) / std::log1p(100.0f);
  EXPECT_NEAR(columns[7], 0.85f * last, 1e-6f);
  EXPECT_NEAR(columns[6], 0.15f * last, 1e-6f);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(columns[i], 0.0f) << i;
  std::vector<uint32_t> flat(1024, 7);
  for (const float v : StretchPlotModel::histogramColumns(flat, 5)) EXPECT_FLOAT_EQ(v, 1.0f);
}

}  // namespace
}  // namespace kelvo::ui

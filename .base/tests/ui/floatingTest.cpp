// The floating panel: moving and resizing by drags, the minimum size, half-point
// snapping, fitting its height to its content, and frames that are not finite.
#include <gtest/gtest.h>

#include <limits>

#include "syntheticFont.h"
#include "ui/controls/button.h"
#include "ui/controls/column.h"
#include "ui/controls/floating.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

// Set into the frame so that layout has to replace a value that is not finite.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class FloatingTest : public ::testing::Test {
protected:
  // Every test starts from a 300 x 200 panel at (10, 10); the corner and inset figures below
  // follow from this size.
  FloatingTest() {
    panel.pos = {10, 10};
    panel.size = {300, 200};
  }
  // press() chooses between moving and resizing from the pointer, so the local point has to be set
  // first.
  void pressAt(vec2 local) {
    panel.pointer = local;
    panel.press();
  }

  Font font = test::syntheticFont();
  Floating panel;
};

TEST_F(FloatingTest, Looks) {
  EXPECT_TRUE(panel.interactive);
  EXPECT_TRUE(panel.shadow);
  EXPECT_EQ(panel.shadowRadius, 8);
  EXPECT_EQ(panel.background.w, kFloatingBackground.w);
}

TEST_F(FloatingTest, MovingSnapsToHalfPointsFromTheAccumulatedPosition) {
  pressAt({50, 50});
  EXPECT_FALSE(panel.resizing);
  EXPECT_EQ(panel.cursorStyle(), CursorStyle::sizeAll);
  struct Step {
    vec2 delta;
    vec2 pos;
  } steps[] = {{{0.2f, 0.3f}, {10, 10.5f}}, {{0.2f, 0.3f}, {10.5f, 10.5f}}, {{-500, -500}, {-489.5f, -489.5f}}};
  for (const Step& s : steps) {
    panel.drag(s.delta);
    EXPECT_FLOAT_EQ(panel.pos.x, s.pos.x);
    EXPECT_FLOAT_EQ(panel.pos.y, s.pos.y);
  }
  EXPECT_EQ(panel.size.x, 300);
}

TEST_F(FloatingTest, ResizingFromTheCornerStopsAtTheMinimum) {
  pressAt({290, 190});
  EXPECT_TRUE(panel.resizing);
  EXPECT_EQ(panel.cursorStyle(), CursorStyle::sizeNWSE);
  // 300.3 snaps up to 300.5, and 200.2 snaps down to 200.
  panel.drag({0.3f, 0.2f});
  EXPECT_FLOAT_EQ(panel.size.x, 300.5f);
  EXPECT_FLOAT_EQ(panel.size.y, 200);
  // Far past the minimum, both axes stop at 160 x 100.
  panel.drag({-1000, -1000});
  EXPECT_EQ(panel.size.x, 160);
  EXPECT_EQ(panel.size.y, 100);
  panel.drag({10, 10});  // growing again starts from the minimum, not from below it
  EXPECT_EQ(panel.size.x, 170);
  EXPECT_EQ(panel.size.y, 110);
  EXPECT_EQ(panel.pos.x, 10);
  panel.release();
  EXPECT_FALSE(panel.resizing);

  // The corner is the last 14 points on both axes.
  panel.size = {300, 200};
  struct Case {
    vec2 p;
    bool corner;
  } cases[] = {{{286, 186}, true}, {{299, 199}, true}, {{285.9f, 190}, false}, {{290, 185.9f}, false}};
  for (const Case& c : cases) {
    pressAt(c.p);
    EXPECT_EQ(panel.resizing, c.corner) << c.p.x << ", " << c.p.y;
    EXPECT_EQ(panel.cursorStyle(), c.corner ? CursorStyle::sizeNWSE : CursorStyle::sizeAll);
    panel.release();
  }
}

TEST_F(FloatingTest, ChildSitsInsideAndHeightCanFollowIt) {
  Column& column = panel.add<Column>();
  column.add<Button>();
  panel.layout(font);
  // The child is inset 3 points on each side: 300 - 2 * 3 = 294.
  EXPECT_EQ(column.pos.x, 3);
  EXPECT_EQ(column.size.x, 294);
  EXPECT_EQ(column.size.y, 12 + 20 + 12);  // the column sets its own height
  EXPECT_EQ(panel.size.y, 200);

  panel.fitHeight = true;
  panel.layout(font);
  // The panel takes the column's 44 plus the 3-point inset above and below.
  EXPECT_EQ(panel.size.y, 44 + 6);
}

TEST_F(FloatingTest, NonFiniteFrameTakesTheNearestValidOne) {
  View& child = panel.add<View>();
  panel.pos = {kNaN, 5};
  panel.size = {kNaN, std::numeric_limits<float>::infinity()};
  panel.layout(font);
  // A NaN x becomes 0 and the finite y is kept. Both size axes fall back to the minimum, so the
  // child gets 160 - 6 by 100 - 6.
  EXPECT_EQ(panel.pos.x, 0);
  EXPECT_EQ(panel.pos.y, 5);
  EXPECT_EQ(panel.size.x, Floating::kMinimumSize.x);
  EXPECT_EQ(panel.size.y, Floating::kMinimumSize.y);
  EXPECT_EQ(child.size.x, 154);
  EXPECT_EQ(child.size.y, 94);
}

}  // namespace
}  // namespace kelvo::ui

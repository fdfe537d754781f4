// The crop tool's arithmetic: handle placement, the row of controls, cursors, and
// the rectangle each handle's drag gives.
#include <gtest/gtest.h>

#include "nodes/transform/cropToolLayout.h"

namespace kelvo {
namespace {

void expectBox(const CropBox& box, vec2 pos, vec2 size) {
  EXPECT_FALSE(box.hidden);
  EXPECT_FLOAT_EQ(box.pos.x, pos.x);
  EXPECT_FLOAT_EQ(box.pos.y, pos.y);
  EXPECT_FLOAT_EQ(box.size.x, size.x);
  EXPECT_FLOAT_EQ(box.size.y, size.y);
}

void expectRect(vec4 actual, vec4 expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-6f);
  EXPECT_NEAR(actual.y, expected.y, 1e-6f);
  EXPECT_NEAR(actual.z, expected.z, 1e-6f);
  EXPECT_NEAR(actual.w, expected.w, 1e-6f);
}

TEST(CropToolLayout, HandlesSitOnTheRectangle) {
  const CropToolLayout full = cropToolLayout({0, 0, 1, 1}, {400, 300});
  expectBox(full.handles[0], {0, 0}, {400, 300});
  expectBox(full.handles[1], {0, 146}, {8, 8});    // left edge
  expectBox(full.handles[2], {392, 146}, {8, 8});  // right edge
  expectBox(full.handles[3], {196, 0}, {8, 8});    // top edge
  expectBox(full.handles[4], {196, 292}, {8, 8});  // bottom edge
  expectBox(full.handles[5], {0, 0}, {8, 8});
  expectBox(full.handles[6], {392, 0}, {8, 8});
  expectBox(full.handles[7], {0, 292}, {8, 8});
  expectBox(full.handles[8], {392, 292}, {8, 8});

  // Edges land on half points: 0.3337 * 400 = 133.48 -> 133.5.
  const CropEdges e = cropEdges({0.3337f, 0.1f, 0.5f, 0.9f}, {400, 300});
  EXPECT_FLOAT_EQ(e.left, 133.5f);
  EXPECT_FLOAT_EQ(e.bottom, 270);

  // A rectangle 5 points wide gets 5 x 5 handles; under a point wide, none.
  const CropToolLayout narrow = cropToolLayout({0.5f, 0, 0.5125f, 1}, {400, 300});
  expectBox(narrow.handles[5], {200, 0}, {5, 5});
  const CropToolLayout thin = cropToolLayout({0.5f, 0, 0.501f, 1}, {400, 300});
  EXPECT_FALSE(thin.handles[0].hidden);
  for (int i = 1; i < kCropHandles; ++i) EXPECT_TRUE(thin.handles[i].hidden) << i;
  // A tool under a point either way shows no handle at all.
  const CropToolLayout empty = cropToolLayout({0, 0, 1, 1}, {0.5f, 300});
  for (const CropBox& handle : empty.handles) EXPECT_TRUE(handle.hidden);
}

TEST(CropToolLayout, RowOfControlsFitsOrHides) {
  // 120-point slider then four 22-point buttons 6 points apart, centred, 44 from the bottom.
  const CropToolLayout wide = cropToolLayout({0, 0, 1, 1}, {400, 300});
  expectBox(wide.slider, {84, 256}, {120, 22});
  expectBox(wide.buttons[0], {210, 256}, {22, 22});
  expectBox(wide.buttons[3], {294, 256}, {22, 22});
  // Under 248 points the slider shrinks to W - 128; under 200 it no longer fits.
  const CropToolLayout shrunk = cropToolLayout({0, 0, 1, 1}, {220, 300});
  expectBox(shrunk.slider, {8, 256}, {92, 22});
  for (const vec2 size : {vec2{199, 300}, vec2{400, 49}, vec2{0, 0}}) {
    const CropToolLayout hidden = cropToolLayout({0, 0, 1, 1}, size);
    EXPECT_TRUE(hidden.slider.hidden) << size.x << "x" << size.y;
    for (const CropBox& button : hidden.buttons) EXPECT_TRUE(button.hidden);
  }
}

TEST(CropToolLayout, CursorsPerHandle) {
  using enum CursorStyle;
  const CursorStyle expected[kCropHandles] = {sizeAll, sizeWE, sizeWE, sizeNS, sizeNS, sizeNWSE, sizeNESW, sizeNESW, sizeNWSE};
  for (int i = 0; i < kCropHandles; ++i) EXPECT_EQ(cropHandleCursor(i), expected[i]) << i;
}

TEST(CropToolLayout, DragsMoveEdgesWithinLimits) {
  const struct {
    int handle;
    vec4 press;
    vec2 drag;
    vec2 tool;
    vec4 expected;
  } cases[] = {
      // The left edge dragged past the right one stops 8 points (0.02) short of it.
      {1, {0, 0, 1, 1}, {500, 0}, {400, 300}, {0.98f, 0, 1, 1}},
      // On a 100-point tool 8 points are 0.08 of it, more than the node's 0.02.
      {2, {0.5f, 0, 0.9f, 1}, {-60, 0}, {100, 100}, {0.5f, 0, 0.58f, 1}},
      // Moving keeps the size and stops at the frame's edge.
      {0, {0.5f, 0.5f, 0.9f, 0.9f}, {120, 0}, {400, 300}, {0.6f, 0.5f, 1, 0.9f}},
      {0, {0.2f, 0.3f, 0.6f, 0.7f}, {-200, -150}, {400, 300}, {0, 0, 0.4f, 0.4f}},
      // Corners move two edges; edges are held to the frame.
      {5, {0.2f, 0.2f, 0.8f, 0.8f}, {-40, 30}, {400, 300}, {0.1f, 0.3f, 0.8f, 0.8f}},
      {8, {0.2f, 0.2f, 0.8f, 0.8f}, {400, 300}, {400, 300}, {0.2f, 0.2f, 1, 1}},
      {3, {0.2f, 0.2f, 0.8f, 0.8f}, {0, 300}, {400, 300}, {0.2f, 0.8f - 8.0f / 300, 0.8f, 0.8f}},
      {4, {0.2f, 0.2f, 0.8f, 0.8f}, {0, -300}, {400, 300}, {0.2f, 0.2f, 0.8f, 0.2f + 8.0f / 300}},
      // A tool too small to divide by leaves the rectangle where it was.
      {2, {0.2f, 0.2f, 0.8f, 0.8f}, {50, 50}, {1, 1}, {0.2f, 0.2f, 0.8f, 0.8f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handle);
    expectRect(cropDrag(c.handle, c.press, c.drag, c.tool), c.expected);
  }
}

}  // namespace
}  // namespace kelvo

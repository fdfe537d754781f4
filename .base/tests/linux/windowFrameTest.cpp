/*
 * Pins the window geometry helpers with tables of cases. placeWindowFrame turns a saved point
 * position and size into a pixel frame inside a work area. The pixel/point conversions round and
 * saturate. resizeDirectionAt and cursorStyleForDirection classify the border band of a 1000 x 800
 * window, and resizedFrame drags one edge or corner while the opposite one stays put.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "windowEdges.h"
#include "windowFrame.h"

namespace kelvo {
namespace {

// Expected frames are twice the point values, so one point is two pixels here: 1000 x 800 points
// become 2000 x 1600.
constexpr PixelRect kScreen{0, 0, 3000, 2200};
constexpr PixelRect kPanelled{100, 50, 3000, 2100};  // a panel left and on top

struct FrameCase {
  const char* name;
  int x, y, width, height;
  bool hasPosition;
  PixelRect area;
  PixelRect expected;
};

TEST(WindowFrameTest, PlacesAndClampsFrames) {
  // Traced: 1600 x 1200 points are 3200 x 2400 pixels, cut to the 3000 x 2200 area. A size of 0,
  // negative or 9000 wide falls back to 2800 x 2000, while 8192 is still accepted. At -668 points
  // a 700-point frame keeps 32 points on screen and stays; at -669 only 31 remain and it moves to
  // the area's origin, as a frame with no position does.
  const std::vector<FrameCase> cases = {
      {"kept", 100, 80, 1000, 800, true, kScreen, {200, 160, 2000, 1600}},
      {"no position", 100, 80, 1000, 800, false, kPanelled, {100, 50, 2000, 1600}},
      {"small size raised", 10, 10, 100, 100, true, kScreen, {20, 20, 1280, 960}},
      {"larger than the work area", 0, 0, 1600, 1200, true, kScreen, {0, 0, 3000, 2200}},
      {"non-positive size is unknown", 10, 10, 0, -5, true, kScreen, {20, 20, 2800, 2000}},
      {"absurd size is unknown", 10, 10, 9000, 700, true, kScreen, {20, 20, 2800, 2000}},
      {"absurd size at the limit", 10, 10, 8192, 700, true, kScreen, {20, 20, 3000, 1400}},
      {"over 16384 px on a huge screen", 0, 0, 8192, 8192, true, {0, 0, 40000, 40000}, {0, 0, 16384, 16384}},
      {"32 points left inside on the right", -668, 0, 700, 500, true, kScreen, {-1336, 0, 1400, 1000}},
      {"31 points left inside on the right", -669, 0, 700, 500, true, kScreen, {0, 0, 1400, 1000}},
      {"32 points left inside at the bottom", 0, 1068, 700, 500, true, kScreen, {0, 2136, 1400, 1000}},
      {"31 points left inside at the bottom", 0, 1069, 700, 500, true, kScreen, {0, 0, 1400, 1000}},
      {"far off screen", 40000, 40000, 700, 500, true, kPanelled, {100, 50, 1400, 1000}},
      {"extreme positions do not overflow", INT_MAX, INT_MIN, 700, 500, true, kScreen, {0, 0, 1400, 1000}},
      {"unknown work area", 5, 5, 700, 500, true, {0, 0, 0, 0}, {10, 10, 1400, 1000}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PixelRect got = placeWindowFrame(c.x, c.y, c.width, c.height, c.hasPosition, c.area);
    EXPECT_EQ(got.x, c.expected.x);
    EXPECT_EQ(got.y, c.expected.y);
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.height, c.expected.height);
  }
}

TEST(WindowFrameTest, PointsFromAnOddFramebuffer) {
  // Pixels to points halves and rounds down, 2801 giving 1400, but never returns less than 1;
  // points to pixels saturates at INT_MAX.
  EXPECT_EQ(pixelsToPoints(2801), 1400);
  EXPECT_EQ(pixelsToPoints(2800), 1400);
  EXPECT_EQ(pixelsToPoints(1), 1);
  EXPECT_EQ(pixelsToPoints(0), 1);
  EXPECT_EQ(pointsToPixels(1400), 2800);
  EXPECT_EQ(pointsToPixels(INT_MAX), INT_MAX);
}

TEST(WindowEdgesTest, EdgesAndCorners) {
  struct Case {
    vec2 pos;
    int direction;
  };
  // Directions run clockwise from 0 at the top-left corner to 7 on the left. The band is 4 pixels
  // deep, so coordinates 3 and 996 hit it, while 4 and anything outside 0..999 miss.
  const std::vector<Case> cases = {
      {{0, 0}, 0},        {{500, 1}, 1},     {{999, 3.9f}, 2}, {{996, 400}, 3}, {{999, 799}, 4},
      {{500, 797}, 5},    {{0, 799}, 6},     {{3, 400}, 7},    {{4, 4}, kNoEdge}, {{500, 400}, kNoEdge},
      {{-1, 400}, kNoEdge}, {{1000, 400}, kNoEdge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pos.x << "," << c.pos.y);
    EXPECT_EQ(resizeDirectionAt(c.pos, 1000, 800), c.direction);
  }
  EXPECT_EQ(cursorStyleForDirection(0), 2);
  EXPECT_EQ(cursorStyleForDirection(2), 5);
  EXPECT_EQ(cursorStyleForDirection(5), 3);
  EXPECT_EQ(cursorStyleForDirection(7), 1);
  EXPECT_EQ(cursorStyleForDirection(kNoEdge), 0);
}

TEST(WindowEdgesTest, ResizingKeepsTheOppositeEdgeAndTheMinimum) {
  const PixelRect start{100, 100, 2000, 1500};
  struct Case {
    int direction, dx, dy;
    PixelRect expected;
  };
  const std::vector<Case> cases = {
      {4, 50, -20, {100, 100, 2050, 1480}},
      {0, 30, 40, {130, 140, 1970, 1460}},
      {7, 1900, 0, {820, 100, 1280, 1500}},   // stops at the minimum width
      {1, 0, -5000, {100, -4900, 2000, 6500}},
      {5, 0, -1000, {100, 100, 2000, 960}},   // stops at the minimum height
      {kMoveDirection, 10, 10, start},         // not a resize
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    const PixelRect got = resizedFrame(start, c.direction, c.dx, c.dy, 1280, 960);
    EXPECT_EQ(got.x, c.expected.x);
    EXPECT_EQ(got.y, c.expected.y);
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.height, c.expected.height);
  }
}


}  // namespace
}  // namespace kelvo

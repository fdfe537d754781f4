/*
 * Maps a point near the window's border to a resize direction, and a direction to a cursor style.
 * It also turns a drag in a direction into a new frame; sidesOf ties the direction numbers to the
 * edges resizedFrame moves.
 */
#include "windowEdges.h"

#include <algorithm>

namespace kelvo {
namespace {

// Which sides a direction moves: left, top, right, bottom.
struct Sides {
  bool left, top, right, bottom;
};

Sides sidesOf(int direction) {
  switch (direction) {
    case 0: return {true, true, false, false};
    case 1: return {false, true, false, false};
    case 2: return {false, true, true, false};
    case 3: return {false, false, true, false};
    case 4: return {false, false, true, true};
    case 5: return {false, false, false, true};
    case 6: return {true, false, false, true};
    case 7: return {true, false, false, false};
    // Any other value, kMoveDirection and kNoEdge included, moves no side, so resizedFrame then
    // returns start unchanged.
    default: return {false, false, false, false};
  }
}

}  // namespace

int resizeDirectionAt(vec2 pos, float width, float height) {
  if (pos.x < 0 || pos.y < 0 || pos.x >= width || pos.y >= height) return kNoEdge;
  // In a window narrower than twice the border, both left and right can be true; the order of the
  // tests below settles which one wins.
  const bool left = pos.x < kResizeBorder, right = pos.x >= width - kResizeBorder;
  const bool top = pos.y < kResizeBorder, bottom = pos.y >= height - kResizeBorder;
  // Corners are tested before edges: a point within the border of both the top and the left is the
  // top-left corner, 0, not the top edge.
  if (top && left) return 0;
  if (top && right) return 2;
  if (bottom && right) return 4;
  if (bottom && left) return 6;
  if (top) return 1;
  if (right) return 3;
  if (bottom) return 5;
  if (left) return 7;
  return kNoEdge;
}

int cursorStyleForDirection(int direction) {
  switch (direction) {
    case 0: case 4: return 2;
    case 2: case 6: return 5;
    case 1: case 5: return 3;
    case 3: case 7: return 1;
    default: return 0;
  }
}

PixelRect resizedFrame(PixelRect start, int direction, int dx, int dy, int minWidth, int minHeight) {
  const Sides sides = sidesOf(direction);
  int left = start.x, top = start.y, right = start.x + start.width, bottom = start.y + start.height;
  // Each moving side is clamped against the fixed opposite side to keep the minimum. With left
  // 100, right 800, minWidth 640 and dx 200, left becomes min(300, 160) = 160, leaving a width of
  // 640.
  if (sides.left) left = std::min(left + dx, right - minWidth);
  if (sides.right) right = std::max(right + dx, left + minWidth);
  if (sides.top) top = std::min(top + dy, bottom - minHeight);
  if (sides.bottom) bottom = std::max(bottom + dy, top + minHeight);
  return {left, top, right - left, bottom - top};
}

}  // namespace kelvo

#pragma once
// The borderless window's own frame: which edge or corner a point is on, and how a
// drag from there resizes the window. The directions are the window manager's
// (_NET_WM_MOVERESIZE): 0 top-left, 1 top, 2 top-right, 3 right, 4 bottom-right,
// 5 bottom, 6 bottom-left, 7 left; 8 moves. Pure arithmetic; any thread.
#include "common/vecmath.h"
#include "windowFrame.h"

namespace kelvo {

inline constexpr int kMoveDirection = 8;
inline constexpr int kNoEdge = -1;
// Points along each edge that resize the window.
inline constexpr float kResizeBorder = 4.0f;

// The direction a press at `pos` (points, inside a window of width x height points)
// resizes in, or kNoEdge.
int resizeDirectionAt(vec2 pos, float width, float height);

// The interface's cursor style showing that direction (1 horizontal, 2 and 5
// diagonal, 3 vertical), 0 for kNoEdge.
int cursorStyleForDirection(int direction);

// The frame after the pointer moved by (dx, dy) pixels since a drag in `direction`
// began on `start`; the size does not go below minWidth x minHeight pixels, and the
// opposite edge stays where it was.
PixelRect resizedFrame(PixelRect start, int direction, int dx, int dy, int minWidth, int minHeight);

}  // namespace kelvo

#pragma once
// The crop tool's arithmetic, apart from its views: where the rectangle's edges fall
// on a tool of a given size, where the move handle, the eight edge and corner handles
// and the row of controls go, which cursor each handle shows, and the rectangle a
// handle drag gives. All sizes and positions are in the tool's points; the rectangle
// is normalised (x0, y0, x1, y1). Free functions; any thread.
#include <array>

#include "common/vecmath.h"
#include "ui/cursorStyle.h"

namespace kelvo {

// The handles by index: 0 moves the whole rectangle; 1 left, 2 right, 3 top, 4 bottom
// edge; 5 top-left, 6 top-right, 7 bottom-left, 8 bottom-right corner.
inline constexpr int kCropHandles = 9;

// 2v rounded to the nearest integer (halves away from zero), halved.
float cropHalfPoint(float v);

// The rectangle's edges on a tool of this size.
struct CropEdges {
  float left = 0, top = 0, right = 0, bottom = 0;
};
CropEdges cropEdges(vec4 rect, vec2 toolSize);

struct CropBox {
  vec2 pos;
  vec2 size;
  bool hidden = true;
};

// Where the tool's children go.
struct CropToolLayout {
  std::array<CropBox, kCropHandles> handles;  // by handle index
  // The row of controls: the "Rotate" slider, then "Flip horizontal", "Flip
  // vertical", "Full frame" and "Close"; all hidden together when the row does not fit.
  CropBox slider;
  std::array<CropBox, 4> buttons;
};

// The layout for the rectangle on a tool of this size. A tool under 1 point either way
// hides the handles and the row's "Full frame" and "Close" buttons.
CropToolLayout cropToolLayout(vec4 rect, vec2 toolSize);

// The cursor style of a handle: 4 move, 1 left-right, 3 up-down, 2 and 5 the diagonals.
CursorStyle cropHandleCursor(int handle);

// The rectangle after dragging handle `handle` by `dragTotal` points since the press
// that found the rectangle at `pressRect`: moved within the frame keeping its size, or
// its edges moved and held to the frame and to at least 8 points (and 0.02) across.
vec4 cropDrag(int handle, vec4 pressRect, vec2 dragTotal, vec2 toolSize);

}  // namespace kelvo

/*
 * Implements the crop tool's geometry as pure functions of the normalised rectangle and the tool
 * size. cropEdges maps the rectangle to snapped point edges, and cropToolLayout places the handles
 * on those edges and centres the control row near the bottom. cropHandleCursor picks each handle's
 * cursor, and cropDrag turns a press rectangle plus a total drag into a new rectangle. The handle
 * numbering ties these together: the move predicates and the position table follow the same index
 * order.
 */
#include "nodes/transform/cropToolLayout.h"

#include <algorithm>
#include <cmath>

namespace kelvo {
namespace {

constexpr float kHandleSize = 8;
constexpr float kButtonSize = 22;
constexpr float kButtonGap = 6;
constexpr float kSliderWidth = 120;
constexpr float kMinSliderWidth = 72;
// The control row needs a tool at least 50 points high, and its top sits 44 points above the
// bottom.
constexpr float kMinRowHeight = 50;
constexpr float kRowFromBottom = 44;
constexpr float kMinimumFraction = 0.02f;

// Which edges each handle index moves: each corner moves one horizontal and one vertical edge,
// each edge handle moves one edge, and the move handle (0) moves none here.
bool movesLeft(int handle) { return handle == 1 || handle == 5 || handle == 7; }
bool movesRight(int handle) { return handle == 2 || handle == 6 || handle == 8; }
bool movesTop(int handle) { return handle == 3 || handle == 5 || handle == 6; }
bool movesBottom(int handle) { return handle == 4 || handle == 7 || handle == 8; }

// The least extent of the rectangle along a side of `length` points: 8 points, and
// never under 0.02 of the frame.
float minimumExtent(float length) {
  // Example: a 200-point side gives 8/200 = 0.04, while a 1000-point side gives 0.008, which is
  // raised to 0.02.
  return length > 1 ? std::max(kHandleSize / length, kMinimumFraction) : kMinimumFraction;
}

// One axis of a move: the rectangle keeps its extent and stays within [0, 1].
void moveAxis(float pressLow, float pressHigh, float delta, float& low, float& high) {
  const float extent = pressHigh - pressLow;
  // The low edge is held at 0 first, then pulled back if the far edge would pass 1; a press at 0.7
  // to 0.9 dragged by 0.2 gives 0.8 to 1.0.
  low = std::max(pressLow + delta, 0.0f);
  if (low + extent > 1) low = 1 - extent;
  high = low + extent;
}

}  // namespace

// Example: 10.3 doubles to 20.6, rounds to 21 and halves to 10.5.
float cropHalfPoint(float v) { return std::round(2 * v) / 2; }

CropEdges cropEdges(vec4 rect, vec2 toolSize) {
  return {cropHalfPoint(rect.x * toolSize.x), cropHalfPoint(rect.y * toolSize.y), cropHalfPoint(rect.z * toolSize.x),
          cropHalfPoint(rect.w * toolSize.y)};
}

CropToolLayout cropToolLayout(vec4 rect, vec2 toolSize) {
  CropToolLayout layout;
  const float w = toolSize.x, h = toolSize.y;
  if (w >= 1 && h >= 1) {
    const CropEdges e = cropEdges(rect, toolSize);
    // The move handle spans the whole rectangle and shows whenever the tool is at least 1 point in
    // each direction.
    layout.handles[0] = {{e.left, e.top}, {e.right - e.left, e.bottom - e.top}, false};
    // The edge and corner handles shrink with a thin rectangle; below 1 point they keep the
    // default hidden flag.
    const float s = std::min({kHandleSize, e.right - e.left, e.bottom - e.top});
    if (s >= 1) {
      const float midX = (e.left + e.right - s) / 2, midY = (e.top + e.bottom - s) / 2;
      // The order matches handle indices 1 to 8: left, right, top, bottom, then top-left,
      // top-right, bottom-left, bottom-right. Each box lies inside the rectangle.
      const vec2 at[8] = {{e.left, midY},     {e.right - s, midY}, {midX, e.top},         {midX, e.bottom - s},
                          {e.left, e.top},    {e.right - s, e.top}, {e.left, e.bottom - s}, {e.right - s, e.bottom - s}};
      for (int i = 0; i < 8; ++i) layout.handles[i + 1] = {at[i], {s, s}, false};
    }
  }

  // Example: at width 400 the slider is 120 wide and the row 120 + 4 × 28 = 232, so the row starts
  // at 84. The slider spans 84 to 204, and the buttons start at 210, 238, 266 and 294, ending at
  // 316.
  const float sliderWidth = std::min(kSliderWidth, w - 128);
  // Below these sizes the slider and all four buttons keep their hidden default.
  if (sliderWidth >= kMinSliderWidth && h >= kMinRowHeight) {
    const float top = h - kRowFromBottom;
    float x = (w - (sliderWidth + 4 * (kButtonGap + kButtonSize))) / 2;
    layout.slider = {{x, top}, {sliderWidth, kButtonSize}, false};
    x += sliderWidth;
    for (CropBox& button : layout.buttons) {
      x += kButtonGap;
      button = {{x, top}, {kButtonSize, kButtonSize}, false};
      x += kButtonSize;
    }
  }
  return layout;
}

CursorStyle cropHandleCursor(int handle) {
  switch (handle) {
    case 0: return CursorStyle::sizeAll;
    case 1:
    case 2: return CursorStyle::sizeWE;
    case 3:
    case 4: return CursorStyle::sizeNS;
    case 5:
    case 8: return CursorStyle::sizeNWSE;
    case 6:
    case 7: return CursorStyle::sizeNESW;
    default: return CursorStyle::arrow;
  }
}

vec4 cropDrag(int handle, vec4 p, vec2 dragTotal, vec2 toolSize) {
  const float w = toolSize.x, h = toolSize.y;
  const float minWidth = minimumExtent(w), minHeight = minimumExtent(h);
  // The drag is converted to fractions of the frame; a tool of 1 point or less moves nothing.
  const float dx = w > 1 ? dragTotal.x / w : 0;
  const float dy = h > 1 ? dragTotal.y / h : 0;
  vec4 r = p;
  // The move handle shifts both axes and keeps the extent, skipping the minimum-size step.
  if (handle == 0) {
    moveAxis(p.x, p.z, dx, r.x, r.z);
    moveAxis(p.y, p.w, dy, r.y, r.w);
    return r;
  }
  if (movesLeft(handle)) r.x = p.x + dx;
  if (movesRight(handle)) r.z = p.z + dx;
  if (movesTop(handle)) r.y = p.y + dy;
  if (movesBottom(handle)) r.w = p.w + dy;
  // Edges are clamped to the frame before the minimum-size check, so the size rule applies to the
  // clamped edges.
  r.z = std::min(r.z, 1.0f);
  r.w = std::min(r.w, 1.0f);
  r.x = std::max(r.x, 0.0f);
  r.y = std::max(r.y, 0.0f);
  // When the rectangle is too narrow, the dragged left edge is held back; otherwise the right edge
  // is pushed. Example: at width 400 with press x from 0.2 to 0.5, dragging the right edge by -200
  // points gives z = 0.0, which becomes 0.2 + 0.02 = 0.22.
  if (r.z - r.x < minWidth) {
    if (movesLeft(handle)) {
      r.x = r.z - minWidth;
    } else {
      r.z = r.x + minWidth;
    }
  }
  if (r.w - r.y < minHeight) {
    if (movesTop(handle)) {
      r.y = r.w - minHeight;
    } else {
      r.w = r.y + minHeight;
    }
  }
  // Clamped again, because the size step can push an edge past the frame.
  r.x = std::max(r.x, 0.0f);
  r.y = std::max(r.y, 0.0f);
  r.z = std::min(r.z, 1.0f);
  r.w = std::min(r.w, 1.0f);
  return r;
}

}  // namespace kelvo

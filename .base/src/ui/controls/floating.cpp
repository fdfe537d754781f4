/*
 * Lays out a panel whose children sit inset by kInset, and turns press, drag and release into a
 * move or a resize. press decides the mode from the corner test and copies pos and size into
 * pressSnapshot. Each drag adds its delta to the unsnapped snapshot and writes the snapped result
 * to pos or size, so rounding never piles up over many small steps. release clears the mode, and
 * cursorStyle reads the same flag.
 */
#include "ui/controls/floating.h"

#include <algorithm>
#include <cmath>

#include "ui/canvas.h"
#include "ui/pixelScale.h"
#include "ui/theme.h"

namespace kelvo::ui {
namespace {

constexpr float kInset = 3;
constexpr float kRadius = 8;
constexpr float kCorner = 14;

// To the nearest device pixel: the half-point grid.
float snapToPixel(float v) { return std::round(v * kDevicePixelsPerPoint) / kDevicePixelsPerPoint; }
vec2 snapToPixel(vec2 v) { return {snapToPixel(v.x), snapToPixel(v.y)}; }

}  // namespace

Floating::Floating() {
  interactive = true;
  background = kFloatingBackground;
  shadow = true;
  shadowRadius = kRadius;
  shadowBlur = kPopupShadowBlur;
  shadowAlpha = kPopupShadowAlpha;
}

void Floating::layout(const Font& font) {
  // Made finite before the children use size, so a NaN cannot reach their layout.
  pos = {finiteOr(pos.x, 0), finiteOr(pos.y, 0)};
  size = {finiteOr(size.x, kMinimumSize.x), finiteOr(size.y, kMinimumSize.y)};
  for (size_t i = 0; i < children.size(); ++i) {
    View& child = *children[i];
    child.pos = {kInset, kInset};
    // Clamped at 0 so a panel narrower than twice the inset gives no negative width; a 160-wide
    // panel gives a 154-wide child.
    child.size.x = std::max(size.x - 2 * kInset, 0.0f);
    if (fitHeight) {
      // Zeroed so the child picks its own height; the panel then takes that height plus 6,
      // unclamped by kMinimumSize, and with several children the last one decides.
      child.size.y = 0;
      child.layout(font);
      size.y = finiteOr(child.size.y, 0) + 2 * kInset;
    } else {
      child.size.y = std::max(size.y - 2 * kInset, 0.0f);
      child.layout(font);
    }
  }
}

void Floating::draw(Canvas& canvas) { canvas.rect({0, 0}, size, background, kRadius); }

// With size 200 x 120 the corner is x >= 186 and y >= 106; there is no upper bound on either.
bool Floating::inResizeCorner() const { return pointer.x >= size.x - kCorner && pointer.y >= size.y - kCorner; }

void Floating::press() {
  resizing = inResizeCorner();
  pressSnapshot = {pos, size};
}

void Floating::drag(vec2 delta) {
  if (resizing) {
    // Deltas collect in the snapshot, not in size, so sub-pixel steps add up instead of being
    // rounded away one by one.
    pressSnapshot.size = pressSnapshot.size + delta;
    // The snapshot itself is clamped, so after dragging past the minimum a reverse drag grows the
    // panel at once, without first undoing the overshoot.
    pressSnapshot.size = {std::max(pressSnapshot.size.x, kMinimumSize.x), std::max(pressSnapshot.size.y, kMinimumSize.y)};
    size = snapToPixel(pressSnapshot.size);
  } else {
    pressSnapshot.pos = pressSnapshot.pos + delta;
    pos = snapToPixel(pressSnapshot.pos);
  }
}

void Floating::release() { resizing = false; }

// While a resize runs, the diagonal cursor stays even after the pointer leaves the corner.
CursorStyle Floating::cursorStyle() const { return resizing || inResizeCorner() ? CursorStyle::sizeNWSE : CursorStyle::sizeAll; }

}  // namespace kelvo::ui

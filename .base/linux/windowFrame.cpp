/*
 * Converts between points and pixels with kDevicePixelsPerPoint and places the window. A size
 * outside the accepted range takes the default; the size is then raised to the minimum and capped
 * by the work area and kMaxWindowPixels. A stored position is kept only when enough of the window
 * stays inside the work area.
 */
#include "windowFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/pixelScale.h"

namespace kelvo {
namespace {

// In 64 bits: positions from a file may be anywhere in the int range.
int64_t toPixels(int points) { return static_cast<int64_t>(std::llround(double(points) * kDevicePixelsPerPoint)); }

// The limit is checked in pixels, so a points value is rejected when its scaled size passes
// kMaxWindowPixels.
bool sizeKnown(int points) { return points > 0 && toPixels(points) <= kMaxWindowPixels; }

}  // namespace

int pointsToPixels(int points) {
  // Clamped, so an extreme stored position saturates at the int limits.
  return static_cast<int>(std::clamp<int64_t>(toPixels(points), std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max()));
}

// Floored, so the points never cover more than the framebuffer; a framebuffer of 0 pixels still
// gives 1 point.
int pixelsToPoints(int pixels) { return std::max(1, static_cast<int>(std::floor(pixels / kDevicePixelsPerPoint))); }

PixelRect placeWindowFrame(int x, int y, int width, int height, bool hasPosition, PixelRect workArea) {
  if (workArea.width <= 0 || workArea.height <= 0) workArea = {0, 0, kMaxWindowPixels, kMaxWindowPixels};
  const bool known = sizeKnown(width) && sizeKnown(height);
  const int widthPoints = std::max(known ? width : kDefaultWindowWidth, kMinWindowWidth);
  const int heightPoints = std::max(known ? height : kDefaultWindowHeight, kMinWindowHeight);
  PixelRect frame;
  // The minimum is applied before the cut to the work area, so on a small work area the window can
  // end up below the minimum size.
  frame.width = static_cast<int>(std::min<int64_t>({toPixels(widthPoints), workArea.width, kMaxWindowPixels}));
  frame.height = static_cast<int>(std::min<int64_t>({toPixels(heightPoints), workArea.height, kMaxWindowPixels}));

  const int64_t margin = toPixels(kWindowKeepVisible);
  const int64_t left = toPixels(x), top = toPixels(y);
  const int64_t areaLeft = workArea.x, areaTop = workArea.y;
  const int64_t areaRight = areaLeft + workArea.width, areaBottom = areaTop + workArea.height;
  // Each test asks for margin pixels of overlap on one side: the window's right edge at least
  // margin past the area's left, and its left edge at least margin before the area's right; the
  // same holds vertically. The sums are done in 64 bits because left + width can pass the int
  // range.
  const bool visible = areaLeft + margin <= left + frame.width && areaTop + margin <= top + frame.height &&
                       areaRight - margin >= left && areaBottom - margin >= top;
  if (hasPosition && visible) {
    frame.x = static_cast<int>(left);
    frame.y = static_cast<int>(top);
  } else {
    frame.x = workArea.x;
    frame.y = workArea.y;
  }
  return frame;
}

}  // namespace kelvo

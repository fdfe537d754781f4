#pragma once
// The interface draws at a fixed density: every point is this many device pixels on
// each axis, on every screen (a window of 1400 x 1000 points is 2800 x 2000 pixels).
// Layout snaps to the half-point grid, which is the device-pixel grid. The window
// layer sizes the window by it and the interface lays out by it.

namespace kelvo {

inline constexpr float kDevicePixelsPerPoint = 2.0f;

}  // namespace kelvo

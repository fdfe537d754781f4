#pragma once
// Where the window goes and how large it is, from a frame in points (as projects keep
// it) and the monitor's work area in pixels. Pure arithmetic; any thread.
namespace kelvo {

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Sizes in points.
inline constexpr int kDefaultWindowWidth = 1400;
inline constexpr int kDefaultWindowHeight = 1000;
inline constexpr int kMinWindowWidth = 640;
inline constexpr int kMinWindowHeight = 480;
// No window side grows past this many pixels, whatever the screen.
inline constexpr int kMaxWindowPixels = 16384;
// A kept position leaves at least this many points of the window inside the work area.
inline constexpr int kWindowKeepVisible = 32;

// The window's rectangle in pixels for a frame in points. A size that is not positive
// or would exceed kMaxWindowPixels counts as unknown (the default size); the size is
// then raised to the minimum and cut to the work area. The position stays only when
// `hasPosition` and the window keeps kWindowKeepVisible points inside the work area
// on each side; otherwise the window sits at the work area's origin. A work area
// without extent stands for a screen of kMaxWindowPixels square at the origin.
PixelRect placeWindowFrame(int x, int y, int width, int height, bool hasPosition, PixelRect workArea);

// The window's size in points for its framebuffer in pixels: floored, at least 1.
int pixelsToPoints(int pixels);
// A size or position in points as pixels.
int pointsToPixels(int points);

}  // namespace kelvo

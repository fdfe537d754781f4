#pragma once
// Drawing one interface frame offscreen in tests: any recording callback, run inside
// the window's render pass on an OffscreenTarget, and the frame's pixels back.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/vecmath.h"
#include "gpu/gpuContext.h"

namespace kelvo::test {

struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
};

// A read-back frame, rows top to bottom.
struct FramePixels {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t slot = 0;  // the frame slot it was recorded with
  std::vector<uint8_t> bgra;

  Rgba at(int x, int y) const;
  // Writes the frame as an RGBA PNG (for a failing test to leave behind).
  void writePng(const std::string& path) const;
};

// (command buffer, width, height in pixels, frame slot)
using RecordFrame = std::function<void(VkCommandBuffer, uint32_t, uint32_t, uint32_t)>;

// An empty `record` draws the clear color alone.
FramePixels drawOffscreen(GpuContext& context, uint32_t width, uint32_t height, const RecordFrame& record);

// A color of 0-1 components as bytes (x 255, rounded), and `over` blended onto
// `under` with the interface's straight-alpha equation.
Rgba toBytes(float r, float g, float b, float a = 1);
Rgba blend(float r, float g, float b, float a, Rgba under);
// The same for a named color: as it stands, or at `alpha` in place of its own.
Rgba toBytes(vec4 color);
Rgba blend(vec4 color, float alpha, Rgba under);
// The clear color every frame starts from.
Rgba clearColor();

// Whether every channel but alpha is within `tolerance`.
bool near(Rgba actual, Rgba expected, int tolerance = 2);
std::string describe(Rgba c);

}  // namespace kelvo::test

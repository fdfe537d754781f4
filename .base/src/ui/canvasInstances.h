#pragma once
// The canvas's GPU record: every kind of a CanvasRecorder's work as records of one
// pipeline ("canvas"), six vertices each, so that a frame is one draw. A triangle
// is one record (the second triangle empty); circles,
// rounded rectangles, bars and stroke segments keep one instance each. A command's
// clip travels with its instances in device pixels, cut to the drawable, and the
// fragment shader keeps what a scissor would. Plain functions; any thread.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/vecmath.h"

namespace kelvo::ui {

class CanvasRecorder;

// Packed little-endian 32-bit floats; the fields' meaning per kind is canvas.vert's.
struct CanvasInstance {
  vec4 a;
  vec4 b;
  vec4 c;
  vec4 d;
  vec4 e;
  vec4 f;
  vec4 clip;  // x0, y0, x1, y1 in device pixels
  vec4 head;  // kind, then the kind's own
};
static_assert(sizeof(CanvasInstance) == 128);

// How many instances the recorder's commands make on a drawable of `width` ×
// `height` device pixels; commands clipped away entirely make none.
size_t canvasInstanceCount(const CanvasRecorder& recorder, unsigned width, unsigned height);
// Writes those instances, in command order, to `out` (room for the count above).
void writeCanvasInstances(const CanvasRecorder& recorder, unsigned width, unsigned height, CanvasInstance* out);

// A run of records drawn by one pipeline: "canvasFill" for solid triangles (the
// atlas's white texel at every corner, so the texel multiplies by 1), "canvas" for
// the rest.
struct CanvasSegment {
  size_t first = 0;
  size_t count = 0;
  bool fill = false;
};

// Splits `count` records into segments in order: a run of solid triangles covering at
// least `minFillPixels` device pixels becomes a fill segment, everything else joins
// the canvas segments around it (each segment is one more draw call).
void canvasSegments(const CanvasInstance* records, size_t count, vec2 whiteUv, float minFillPixels,
                    std::vector<CanvasSegment>& out);

}  // namespace kelvo::ui

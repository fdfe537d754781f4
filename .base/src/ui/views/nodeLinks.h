#pragma once
// How the node editor draws a link: the port color by kind and image domain, and the
// link as a cubic curve leaving an output to the right and entering an input from the
// left, flattened adaptively into one line strip. Stateless; the flattening reuses a
// point list per thread, so drawing links allocates only for a longer curve than any
// before. User-interface thread (drawing); the color rule on any thread.
#include <vector>

#include "common/vecmath.h"
#include "nodes/frame.h"

namespace kelvo {
struct Port;
}  // namespace kelvo

namespace kelvo::ui {

class CanvasRecorder;

// A port's color (alpha 1): sequence ports blue, image ports by their domain as the
// graph resolves it (Graph::imageDomain): nonlinear violet, either grey, linear orange.
vec4 portColor(const Port& port, ImageDomain domain);

// Appends the points after p0 of the Bézier curve p0..p3: the end point once the
// control points lie within half a point of the chord or below depth 7, else the two
// halves split at t = 0.5. A curve gives 1 to 128 segments.
void appendBezier(std::vector<vec2>& points, vec2 p0, vec2 p1, vec2 p2, vec2 p3, int depth);

// The link from an output's connector to an input's: a 2-point strip in the color at
// alpha 0.7, its control points at least 48 points out horizontally.
void drawLink(CanvasRecorder& canvas, vec2 from, vec2 to, vec4 color);

}  // namespace kelvo::ui

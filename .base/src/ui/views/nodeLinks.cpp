/*
 * Flattens a link's cubic curve into a per-thread point list by recursive midpoint splitting and
 * passes it to the canvas as one line strip. The link color is chosen by port kind first, then by
 * image domain.
 */
#include "ui/views/nodeLinks.h"

#include <algorithm>
#include <cmath>

#include "nodes/port.h"
#include "ui/canvasRecorder.h"
#include "ui/theme.h"

namespace kelvo::ui {

namespace {

constexpr float kFlatEnough = 0.5f;
constexpr int kMaxDepth = 6;
constexpr float kMinReach = 48;
constexpr float kLinkWidth = 2;
constexpr float kLinkAlpha = 0.7f;

float length(vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// Distance of p from the line through a and b (from a when they coincide).
float distanceFromChord(vec2 p, vec2 a, vec2 b) {
  const vec2 chord = b - a;
  const float squared = chord.x * chord.x + chord.y * chord.y;
  if (squared <= 0.0001f) return length(p - a);
  const vec2 d = p - a;
  return std::fabs(chord.x * d.y - chord.y * d.x) / std::sqrt(squared);
}

vec2 mid(vec2 a, vec2 b) { return (a + b) * 0.5f; }

}  // namespace

vec4 portColor(const Port& port, ImageDomain domain) {
  if (port.kind == PortKind::sequence) return kSequenceLinkColor;
  if (domain == ImageDomain::nonlinear) return kNonlinearLinkColor;
  if (domain == ImageDomain::either) return kEitherLinkColor;
  return kLinearLinkColor;
}

void appendBezier(std::vector<vec2>& points, vec2 p0, vec2 p1, vec2 p2, vec2 p3, int depth) {
  // The bend is the larger distance of the two control points from the chord p0–p3. For a straight
  // link with both controls on the chord, the bend is 0 and only p3 is added.
  const float bend = std::max(distanceFromChord(p1, p0, p3), distanceFromChord(p2, p0, p3));
  // NaN ends the subdivision too, so a bad point cannot recurse to the depth limit twice.
  if (depth > kMaxDepth || !(bend > kFlatEnough)) {
    points.push_back(p3);
    return;
  }
  // Splits the curve at t = 0.5. The centre lies on the curve and ends the left half and starts
  // the right half, so it is appended once.
  const vec2 p01 = mid(p0, p1), p12 = mid(p1, p2), p23 = mid(p2, p3);
  const vec2 p012 = mid(p01, p12), p123 = mid(p12, p23);
  const vec2 centre = mid(p012, p123);
  appendBezier(points, p0, p01, p012, centre, depth + 1);
  appendBezier(points, centre, p123, p23, p3, depth + 1);
}

void drawLink(CanvasRecorder& canvas, vec2 from, vec2 to, vec4 color) {
  thread_local std::vector<vec2> points;
  // The control points reach out half the horizontal distance, with a minimum of 48. For from.x 0
  // and to.x 200 they sit 100 points out. A link whose input lies left of its output still leaves
  // rightward and enters from the left.
  const float reach = std::max(std::fabs(to.x - from.x) * 0.5f, kMinReach);
  points.clear();
  points.push_back(from);
  appendBezier(points, from, from + vec2{reach, 0}, to - vec2{reach, 0}, to, 0);
  color.w = kLinkAlpha;
  canvas.lineStrip(points.data(), static_cast<int>(points.size()), color, 0, 0, kLinkWidth);
}

}  // namespace kelvo::ui

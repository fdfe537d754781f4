/*
 * Flattens a recorder's commands into 128-byte CanvasInstance records and groups them into draw
 * runs. canvasInstanceCount and writeCanvasInstances walk the same draws with the same deviceClip
 * test, so the count sizes exactly the buffer the writer fills. A caller counts, then writes, then
 * passes the written records to canvasSegments, which reads the packed triangle fields to find
 * runs of solid triangles.
 */
#include "ui/canvasInstances.h"

#include <algorithm>
#include <cmath>

#include "ui/canvasRecorder.h"
#include "ui/pixelScale.h"

namespace kelvo::ui {
namespace {

// The command's clip in device pixels, floored and ceiled outward and cut to the
// drawable; false when nothing of it is left (a NaN clip included).
bool deviceClip(const Draw& draw, float width, float height, vec4& out) {
  // A negative clip width marks an unclipped command: it covers the whole drawable.
  if (draw.clip.z < 0) {
    out = {0, 0, width, height};
    return true;
  }
  // Flooring the start and ceiling the end keeps every partly covered device pixel: a scaled clip
  // from 10.4 to 20.2 becomes [10, 21), then is cut to the drawable.
  const float x0 = std::max(std::floor(kDevicePixelsPerPoint * draw.clip.x), 0.0f);
  const float y0 = std::max(std::floor(kDevicePixelsPerPoint * draw.clip.y), 0.0f);
  const float x1 = std::min(std::ceil(kDevicePixelsPerPoint * (draw.clip.x + draw.clip.z)), width);
  const float y1 = std::min(std::ceil(kDevicePixelsPerPoint * (draw.clip.y + draw.clip.w)), height);
  // The negated test also turns away an empty or inverted clip, where x0 ≥ x1 or y0 ≥ y1.
  if (!(x0 < x1 && y0 < y1)) return false;
  out = {x0, y0, x1, y1};
  return true;
}

// Triangles take three vertices per instance; one or two trailing vertices make none, just as the
// writer's i + 3 <= end loop skips them.
size_t instancesOf(const Draw& draw) { return draw.kind == kDrawTriangles ? draw.count / 3 : draw.count; }

CanvasInstance triangle(const UiVertex* v, const vec4& clip) {
  CanvasInstance out;
  out.a = {v[0].position.x, v[0].position.y, v[1].position.x, v[1].position.y};
  // The three corner positions fill a and b.xy, the uvs b.zw and c, and d, e and f carry each
  // corner's color.
  out.b = {v[2].position.x, v[2].position.y, v[0].uv.x, v[0].uv.y};
  out.c = {v[1].uv.x, v[1].uv.y, v[2].uv.x, v[2].uv.y};
  out.d = v[0].color;
  out.e = v[1].color;
  out.f = v[2].color;
  out.clip = clip;
  // The kind and the first vertex's texture go in head; solidTriangle reads both.
  out.head = {static_cast<float>(kDrawTriangles), v[0].texture, 0, 0};
  return out;
}

CanvasInstance circle(const CircleInstance& c, const Draw& draw, const vec4& clip) {
  CanvasInstance out;
  out.a = {c.centre.x, c.centre.y, draw.radius, draw.ring};
  out.b = draw.color;
  out.clip = clip;
  out.head = {static_cast<float>(kDrawCircles), 0, 0, 0};
  return out;
}

CanvasInstance roundedRect(const RoundedRectInstance& r, const vec4& clip) {
  CanvasInstance out;
  out.a = {r.position.x, r.position.y, r.size.x, r.size.y};
  out.b = r.colorA;
  out.c = r.colorB;
  out.d = {r.radius, r.outline, r.shadowBlur, r.shadowAlpha};
  out.clip = clip;
  out.head = {static_cast<float>(kDrawRoundedRects), 0, 0, 0};
  return out;
}

CanvasInstance indeterminate(const IndeterminateInstance& r, const vec4& clip) {
  CanvasInstance out;
  out.a = {r.position.x, r.position.y, r.size.x, r.size.y};
  out.b = {r.radius, r.time, 0, 0};
  out.clip = clip;
  out.head = {static_cast<float>(kDrawIndeterminate), 0, 0, 0};
  return out;
}

CanvasInstance stroke(const StrokeInstance& s, const vec4& clip) {
  CanvasInstance out;
  out.a = {s.start.x, s.start.y, s.end.x, s.end.y};
  out.b = {s.startOffset.x, s.startOffset.y, s.endOffset.x, s.endOffset.y};
  out.c = s.color;
  out.d = {s.width, s.dash, s.gap, s.distance};
  out.e = {s.startCap, s.endCap, 0, 0};
  out.clip = clip;
  out.head = {static_cast<float>(kDrawStrokes), 0, 0, 0};
  return out;
}

bool solidTriangle(const CanvasInstance& r, vec2 white) {
  const auto isWhite = [white](float u, float v) { return u == white.x && v == white.y; };
  // Solid means a triangle of texture 0 whose three uvs equal the white texel exactly; any other
  // uv, even one off by rounding, keeps it in the canvas pipeline.
  return r.head.x == static_cast<float>(kDrawTriangles) && r.head.y == 0 && isWhite(r.b.z, r.b.w) &&
         isWhite(r.c.x, r.c.y) && isWhite(r.c.z, r.c.w);
}

// Device pixels of a triangle record (positions in points).
float trianglePixels(const CanvasInstance& r) {
  // Twice the signed area from the edges v1 − v0 and v2 − v0: for (0,0), (10,0), (0,10) in points
  // it is 100, so 50 square points, times the squared scale to give device pixels.
  const float cross = (r.a.z - r.a.x) * (r.b.y - r.a.y) - (r.b.x - r.a.x) * (r.a.w - r.a.y);
  return 0.5f * std::abs(cross) * kDevicePixelsPerPoint * kDevicePixelsPerPoint;
}

void appendSegment(std::vector<CanvasSegment>& out, size_t first, size_t count, bool fill) {
  if (count == 0) return;
  // Joins a run to the previous segment when both use the same pipeline and are adjacent, so small
  // solid runs beside textured ones collapse into one canvas draw.
  if (!out.empty() && out.back().fill == fill && out.back().first + out.back().count == first) {
    out.back().count += count;
    return;
  }
  out.push_back({first, count, fill});
}

}  // namespace

void canvasSegments(const CanvasInstance* records, size_t count, vec2 whiteUv, float minFillPixels,
                    std::vector<CanvasSegment>& out) {
  out.clear();
  size_t i = 0;
  // Alternates a run of solid triangles with a run of everything else; each pass of the loop takes
  // at least one record, so it ends.
  while (i < count) {
    size_t end = i;
    float pixels = 0;
    while (end < count && solidTriangle(records[end], whiteUv)) pixels += trianglePixels(records[end++]);
    // The whole run is a fill or not by its summed area: records S S T S with small S give one
    // canvas segment [0, 4), while a large S S run gives fill [0, 2) then canvas [2, 4).
    if (end > i) {
      appendSegment(out, i, end - i, pixels >= minFillPixels);
      i = end;
      continue;
    }
    while (end < count && !solidTriangle(records[end], whiteUv)) ++end;
    appendSegment(out, i, end - i, false);
    i = end;
  }
}

size_t canvasInstanceCount(const CanvasRecorder& recorder, unsigned width, unsigned height) {
  size_t count = 0;
  vec4 clip;
  for (const Draw& draw : recorder.draws()) {
    // Same clip test as the writer, so the two agree on which commands contribute.
    if (deviceClip(draw, static_cast<float>(width), static_cast<float>(height), clip)) count += instancesOf(draw);
  }
  return count;
}

void writeCanvasInstances(const CanvasRecorder& recorder, unsigned width, unsigned height, CanvasInstance* out) {
  vec4 clip;
  for (const Draw& draw : recorder.draws()) {
    if (!deviceClip(draw, static_cast<float>(width), static_cast<float>(height), clip)) continue;
    // draw.first indexes the kind's own array: the vertices for triangles, the kind's instance
    // array otherwise.
    const uint32_t end = draw.first + draw.count;
    switch (draw.kind) {
      case kDrawTriangles:
        for (uint32_t i = draw.first; i + 3 <= end; i += 3) *out++ = triangle(&recorder.vertices()[i], clip);
        break;
      case kDrawCircles:
        for (uint32_t i = draw.first; i < end; ++i) *out++ = circle(recorder.circles()[i], draw, clip);
        break;
      case kDrawRoundedRects:
        for (uint32_t i = draw.first; i < end; ++i) *out++ = roundedRect(recorder.roundedRects()[i], clip);
        break;
      case kDrawIndeterminate:
        for (uint32_t i = draw.first; i < end; ++i) *out++ = indeterminate(recorder.indeterminates()[i], clip);
        break;
      // Every kind not matched above is written as strokes.
      default:
        for (uint32_t i = draw.first; i < end; ++i) *out++ = stroke(recorder.strokes()[i], clip);
        break;
    }
  }
}

}  // namespace kelvo::ui

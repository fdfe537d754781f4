#version 450
#include "uiShapes.glsl"
// Every kind of the canvas's work as records of six vertices (two triangles of a strip
// quad's corners 0 1 2, 1 3 2): a triangle (the second one empty), a circle, a
// rounded rectangle or shadow, an animated bar or a stroke segment. Each vertex reads
// its record from u_instances (not instanced attributes: lavapipe runs its vertex
// pipeline once per instance) and turns its kind into the parameters of canvas.frag's
// one shape, cut to the record's clip.
layout(push_constant) uniform Push {
  vec2 viewport;  // the drawable in points
  vec2 fontScale;  // a font uv to the atlas's (the font's region at the top left)
  vec4 iconPlace;  // an icon uv to the atlas's: scale, offset
} push;

// Eight vec4 per record: a b c d e f, the clip in device pixels (x0, y0, x1, y1),
// then the kind and the kind's own.
layout(std430, set = 0, binding = 1) readonly buffer Instances {
  vec4 fields[];
} u_instances;

layout(location = 0) out vec2 local;         // atlas uv, or points in the shape's own frame
layout(location = 1) out vec4 color;         // triangles: the vertex's color
layout(location = 2) flat out vec4 colorA;   // shapes: the color at ramp 0 and 1
layout(location = 3) flat out vec4 colorB;
layout(location = 4) flat out vec4 ramp;     // start, end, scale, offset of the ramp along x
layout(location = 5) flat out vec4 box;      // x shift, half size, corner radius
layout(location = 6) flat out vec4 edge;     // radius, half width, edge mode, shadow blur
layout(location = 7) flat out vec4 factors;  // outline, start cap, end cap, segment length
layout(location = 8) flat out vec4 dash;     // dash, gap, distance before, period
layout(location = 9) flat out vec4 clip;
layout(location = 10) flat out float textured;  // 1 for triangles

const float kTriangles = 0.0;
const float kCircles = 1.0;
const float kRoundedRects = 2.0;
const float kIndeterminate = 3.0;
const float kSoftEdge = 0.75;
const vec4 kTrack = vec4(1.0, 1.0, 1.0, 0.15);
const vec4 kHighlight = vec4(0.30, 0.62, 0.95, 1.0);
const float kPeriod = 1.5;
const float kHighlightLength = 1.0 / 3.0;
// A ramp that stays at 0: the color is colorA.
const vec4 kNoRamp = vec4(0.0, 1.0e30, 1.0, -1.0e30);
// Edge modes: the distance, its absolute value less a half width, or the distance
// from the stroke's axis less a half width.
const float kEdgeInside = 0.0;
const float kEdgeRing = 1.0;
const float kEdgeStroke = 2.0;

void main() {
  int record = gl_VertexIndex / 6;
  int slot = gl_VertexIndex - record * 6;
  int vertexIndex = slot < 3 ? slot : (slot == 3 ? 1 : (slot == 4 ? 3 : 2));
  int base = record * 8;
  vec4 inA = u_instances.fields[base];
  vec4 inB = u_instances.fields[base + 1];
  vec4 inC = u_instances.fields[base + 2];
  vec4 inD = u_instances.fields[base + 3];
  vec4 inE = u_instances.fields[base + 4];
  vec4 inF = u_instances.fields[base + 5];
  vec4 inClip = u_instances.fields[base + 6];
  vec4 inHead = u_instances.fields[base + 7];
  float kind = inHead.x;
  clip = inClip;
  color = vec4(0.0);
  colorA = vec4(0.0);
  colorB = vec4(0.0);
  ramp = kNoRamp;
  box = vec4(0.0);
  edge = vec4(0.0);
  factors = vec4(0.0);
  dash = vec4(0.0);
  textured = 0.0;
  vec2 position;
  if (kind == kTriangles) {
    // a: p0 p1, b: p2 uv0, c: uv1 uv2, d e f: the colors, head.y: 0 font, 1 icon.
    // The second triangle collapses onto the third vertex.
    int corner = slot < 3 ? slot : 2;
    position = corner == 0 ? inA.xy : (corner == 1 ? inA.zw : inB.xy);
    vec2 uv = corner == 0 ? inB.zw : (corner == 1 ? inC.xy : inC.zw);
    local = inHead.y > 0.5 ? uv * push.iconPlace.xy + push.iconPlace.zw : uv * push.fontScale;
    color = corner == 0 ? inD : (corner == 1 ? inE : inF);
    textured = 1.0;
    gl_Position = vec4(position / push.viewport * 2.0 - 1.0, 0.0, 1.0);
    return;
  }
  if (kind == kCircles) {
    // a: centre, radius, ring (1 filled, below 0 a ring of that width, else one
    // pixel wide); b: color.
    float radius = inA.z, ring = inA.w;
    float extent = max(radius, 0.0) + max(-ring, 0.0) + 1.0;
    local = (stripCorner(vertexIndex) * 2.0 - 1.0) * extent;
    colorA = inB;
    colorB = inB;
    float halfWidth = ring < 0.0 ? -ring * 0.5 : 0.5 / kPixelsPerPoint;
    edge = vec4(radius, halfWidth, ring >= 1.0 ? kEdgeInside : kEdgeRing, 0.0);
    gl_Position = pointsToClip(inA.xy + local, push.viewport);
    return;
  }
  if (kind == kRoundedRects) {
    // a: position, size; b c: the colors; d: radius, outline, blur, shadow alpha.
    vec2 halfSize = inA.zw * 0.5;
    float margin = 1.0 + max(inD.z, 0.0);
    local = (stripCorner(vertexIndex) * 2.0 - 1.0) * (halfSize + margin);
    bool shadow = inD.z > 0.0;
    colorA = shadow ? vec4(0.0, 0.0, 0.0, inD.w) : inB;
    colorB = shadow ? colorA : inC;
    ramp = shadow ? kNoRamp : vec4(0.0, 1.0e30, 2.0 * halfSize.x, 0.5);
    box = vec4(0.0, halfSize, inD.x);
    edge = vec4(inD.x, 0.0, kEdgeInside, shadow ? inD.z : 0.0);
    factors = vec4(!shadow && inD.y > 0.5 ? 1.0 : 0.0, 0.0, 0.0, 0.0);
    gl_Position = pointsToClip(inA.xy + halfSize + local, push.viewport);
    return;
  }
  if (kind == kIndeterminate) {
    // a: position, size; b: radius, seconds. The highlight is a third of the length,
    // sweeping left to right once every kPeriod seconds, entering and leaving beyond
    // the ends.
    vec2 size = inA.zw;
    vec2 corner = stripCorner(vertexIndex);
    local = vec2(corner.x * size.x, (corner.y - 0.5) * size.y);
    float phase = fract(inB.y / kPeriod);
    float start = (phase * (1.0 + kHighlightLength) - kHighlightLength) * size.x;
    float end = start + kHighlightLength * size.x;
    colorA = kTrack;
    colorB = kHighlight;
    ramp = vec4(start, end, 1.0 / kPixelsPerPoint, 0.5);
    box = vec4(size.x * 0.5, size * 0.5, inB.x);
    edge = vec4(inB.x, 0.0, kEdgeInside, 0.0);
    gl_Position = pointsToClip(inA.xy + corner * size, push.viewport);
    return;
  }
  // Strokes. a: start, end; b: the offsets at the two ends; c: color; d: width,
  // dash, gap, distance before the segment; e: start cap, end cap.
  vec2 start = inA.xy, end = inA.zw;
  vec2 axis = end - start;
  float segmentLength = length(axis);
  vec2 direction = segmentLength > 0.0 ? axis / segmentLength : vec2(1.0, 0.0);
  vec2 normal = vec2(-direction.y, direction.x);
  float reach = inD.x * 0.5 + kSoftEdge;
  bool atEnd = vertexIndex >= 2;
  bool upper = (vertexIndex & 1) == 0;
  vec2 offset = atEnd ? inB.zw : inB.xy;
  position = (atEnd ? end : start) + (upper ? offset : -offset);
  if (!atEnd && inE.x > 0.5) position -= direction * reach;
  if (atEnd && inE.y > 0.5) position += direction * reach;
  vec2 relative = position - start;
  local = vec2(dot(relative, direction), dot(relative, normal));
  colorA = inC;
  colorB = inC;
  edge = vec4(0.0, inD.x * 0.5, kEdgeStroke, 0.0);
  factors = vec4(0.0, inE.xy, segmentLength);
  dash = vec4(inD.y, inD.z, inD.w, inD.y + inD.z);
  gl_Position = pointsToClip(position, push.viewport);
}

#version 450
#include "uiShapes.glsl"
// Every kind of the canvas's work as records of six vertices (two triangles of a strip
// quad's corners 0 1 2, 1 3 2): a triangle (the second one empty), a circle, a
// rounded rectangle or shadow, an animated bar or a stroke segment. Each vertex reads
// its record from u_instances (not instanced attributes: lavapipe runs its vertex
// pipeline once per instance); the fragment shader draws what the kind asks, cut to
// the record's clip.
layout(push_constant) uniform Push {
  vec2 viewport;  // the drawable in points
} push;

// Eight vec4 per record: a b c d e f, the clip in device pixels (x0, y0, x1, y1),
// then the kind and the kind's own.
layout(std430, set = 0, binding = 2) readonly buffer Instances {
  vec4 fields[];
} u_instances;

layout(location = 0) out vec2 local;   // uv, or points in the shape's own frame
layout(location = 1) out vec4 color;  // triangles only
layout(location = 2) flat out vec4 fieldA;
layout(location = 3) flat out vec4 fieldB;
layout(location = 4) flat out vec4 fieldC;
layout(location = 5) flat out vec4 fieldD;
layout(location = 6) flat out vec4 clip;
layout(location = 7) flat out float kind;

const float kTriangles = 0.0;
const float kCircles = 1.0;
const float kRoundedRects = 2.0;
const float kIndeterminate = 3.0;
const float kSoftEdge = 0.75;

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
  kind = inHead.x;
  clip = inClip;
  color = vec4(0.0);
  fieldA = vec4(0.0);
  fieldB = vec4(0.0);
  fieldC = vec4(0.0);
  fieldD = vec4(0.0);
  vec2 position;
  if (kind == kTriangles) {
    // a: p0 p1, b: p2 uv0, c: uv1 uv2, d e f: the colors, head.y: texture.
    // The second triangle collapses onto the third vertex.
    int corner = slot < 3 ? slot : 2;
    position = corner == 0 ? inA.xy : (corner == 1 ? inA.zw : inB.xy);
    local = corner == 0 ? inB.zw : (corner == 1 ? inC.xy : inC.zw);
    color = corner == 0 ? inD : (corner == 1 ? inE : inF);
    fieldA = vec4(inHead.y, 0.0, 0.0, 0.0);
    gl_Position = vec4(position / push.viewport * 2.0 - 1.0, 0.0, 1.0);
    return;
  }
  if (kind == kCircles) {
    // a: centre, radius, ring; b: color.
    float extent = max(inA.z, 0.0) + max(-inA.w, 0.0) + 1.0;
    local = (stripCorner(vertexIndex) * 2.0 - 1.0) * extent;
    fieldA = vec4(inA.zw, 0.0, 0.0);
    fieldB = inB;
    gl_Position = pointsToClip(inA.xy + local, push.viewport);
    return;
  }
  if (kind == kRoundedRects) {
    // a: position, size; b c: the colors; d: radius, outline, blur, shadow alpha.
    vec2 halfSize = inA.zw * 0.5;
    float margin = 1.0 + max(inD.z, 0.0);
    local = (stripCorner(vertexIndex) * 2.0 - 1.0) * (halfSize + margin);
    fieldA = vec4(halfSize, 0.0, 0.0);
    fieldB = inB;
    fieldC = inC;
    fieldD = inD;
    gl_Position = pointsToClip(inA.xy + halfSize + local, push.viewport);
    return;
  }
  if (kind == kIndeterminate) {
    // a: position, size; b: radius, seconds.
    vec2 corner = stripCorner(vertexIndex);
    local = vec2(corner.x * inA.z, (corner.y - 0.5) * inA.w);
    fieldA = vec4(inA.zw, inB.xy);
    gl_Position = pointsToClip(inA.xy + corner * inA.zw, push.viewport);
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
  fieldA = vec4(segmentLength, inE.xy, 0.0);
  fieldB = inC;
  fieldC = inD;
  gl_Position = pointsToClip(position, push.viewport);
}

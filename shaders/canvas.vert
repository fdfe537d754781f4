#version 450
#include "uiShapes.glsl"
// Every kind of the canvas's work in one instanced strip of four vertices: a triangle
// (its third vertex doubled), a circle, a rounded rectangle or shadow, an animated
// bar or a stroke segment. The kind and its fields come with the instance; the
// fragment shader draws what the kind asks, cut to the instance's clip.
layout(push_constant) uniform Push {
  vec2 viewport;  // the drawable in points
} push;

layout(location = 0) in vec4 inA;
layout(location = 1) in vec4 inB;
layout(location = 2) in vec4 inC;
layout(location = 3) in vec4 inD;
layout(location = 4) in vec4 inE;
layout(location = 5) in vec4 inF;
layout(location = 6) in vec4 inClip;  // device pixels: x0, y0, x1, y1
layout(location = 7) in vec4 inHead;  // kind, then the kind's own

layout(location = 0) out vec2 local;   // uv, or points in the shape's own frame
layout(location = 1) out vec4 colour;  // triangles only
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
  kind = inHead.x;
  clip = inClip;
  colour = vec4(0.0);
  fieldA = vec4(0.0);
  fieldB = vec4(0.0);
  fieldC = vec4(0.0);
  fieldD = vec4(0.0);
  vec2 position;
  if (kind == kTriangles) {
    // a: p0 p1, b: p2 uv0, c: uv1 uv2, d e f: the colours, head.y: texture.
    int corner = min(gl_VertexIndex, 2);
    position = corner == 0 ? inA.xy : (corner == 1 ? inA.zw : inB.xy);
    local = corner == 0 ? inB.zw : (corner == 1 ? inC.xy : inC.zw);
    colour = corner == 0 ? inD : (corner == 1 ? inE : inF);
    fieldA = vec4(inHead.y, 0.0, 0.0, 0.0);
    gl_Position = vec4(position / push.viewport * 2.0 - 1.0, 0.0, 1.0);
    return;
  }
  if (kind == kCircles) {
    // a: centre, radius, ring; b: colour.
    float extent = max(inA.z, 0.0) + max(-inA.w, 0.0) + 1.0;
    local = (stripCorner(gl_VertexIndex) * 2.0 - 1.0) * extent;
    fieldA = vec4(inA.zw, 0.0, 0.0);
    fieldB = inB;
    gl_Position = pointsToClip(inA.xy + local, push.viewport);
    return;
  }
  if (kind == kRoundedRects) {
    // a: position, size; b c: the colours; d: radius, outline, blur, shadow alpha.
    vec2 halfSize = inA.zw * 0.5;
    float margin = 1.0 + max(inD.z, 0.0);
    local = (stripCorner(gl_VertexIndex) * 2.0 - 1.0) * (halfSize + margin);
    fieldA = vec4(halfSize, 0.0, 0.0);
    fieldB = inB;
    fieldC = inC;
    fieldD = inD;
    gl_Position = pointsToClip(inA.xy + halfSize + local, push.viewport);
    return;
  }
  if (kind == kIndeterminate) {
    // a: position, size; b: radius, seconds.
    vec2 corner = stripCorner(gl_VertexIndex);
    local = vec2(corner.x * inA.z, (corner.y - 0.5) * inA.w);
    fieldA = vec4(inA.zw, inB.xy);
    gl_Position = pointsToClip(inA.xy + corner * inA.zw, push.viewport);
    return;
  }
  // Strokes. a: start, end; b: the offsets at the two ends; c: colour; d: width,
  // dash, gap, distance before the segment; e: start cap, end cap.
  vec2 start = inA.xy, end = inA.zw;
  vec2 axis = end - start;
  float segmentLength = length(axis);
  vec2 direction = segmentLength > 0.0 ? axis / segmentLength : vec2(1.0, 0.0);
  vec2 normal = vec2(-direction.y, direction.x);
  float reach = inD.x * 0.5 + kSoftEdge;
  bool atEnd = gl_VertexIndex >= 2;
  bool upper = (gl_VertexIndex & 1) == 0;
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

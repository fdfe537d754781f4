#version 450
#include "uiShapes.glsl"
// One quad per segment from its two offset ends (mitred at joins); capped ends reach
// half the width past the end point.
layout(push_constant) uniform Push {
  vec2 viewport;
} push;

layout(location = 0) in vec2 inStart;
layout(location = 1) in vec2 inEnd;
layout(location = 2) in vec2 inStartOffset;
layout(location = 3) in vec2 inEndOffset;
layout(location = 4) in vec4 inColour;
layout(location = 5) in vec4 inLine;  // width, dash, gap, distance before the segment
layout(location = 6) in vec2 inCaps;  // start, end

layout(location = 0) out vec2 frame;  // points along the segment from its start, across from its axis
layout(location = 1) flat out vec4 colour;
layout(location = 2) flat out vec4 line;
layout(location = 3) flat out vec3 ends;  // segment length, start cap, end cap

const float kSoftEdge = 0.75;

void main() {
  vec2 axis = inEnd - inStart;
  float segmentLength = length(axis);
  vec2 direction = segmentLength > 0.0 ? axis / segmentLength : vec2(1.0, 0.0);
  vec2 normal = vec2(-direction.y, direction.x);
  float reach = inLine.x * 0.5 + kSoftEdge;
  bool atEnd = gl_VertexIndex >= 2;
  bool upper = (gl_VertexIndex & 1) == 0;
  vec2 offset = atEnd ? inEndOffset : inStartOffset;
  vec2 position = (atEnd ? inEnd : inStart) + (upper ? offset : -offset);
  if (!atEnd && inCaps.x > 0.5) position -= direction * reach;
  if (atEnd && inCaps.y > 0.5) position += direction * reach;
  vec2 relative = position - inStart;
  frame = vec2(dot(relative, direction), dot(relative, normal));
  colour = inColour;
  line = inLine;
  ends = vec3(segmentLength, inCaps);
  gl_Position = pointsToClip(position, push.viewport);
}

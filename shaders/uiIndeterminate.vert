#version 450
#include "uiShapes.glsl"
layout(push_constant) uniform Push {
  vec2 viewport;
} push;

layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec2 inSize;
layout(location = 2) in vec2 inShape;  // radius, seconds

layout(location = 0) out vec2 local;  // points from the bar's left edge, vertically centred
layout(location = 1) flat out vec2 size;
layout(location = 2) flat out vec2 shape;

void main() {
  size = inSize;
  shape = inShape;
  vec2 corner = stripCorner(gl_VertexIndex);
  local = vec2(corner.x * inSize.x, (corner.y - 0.5) * inSize.y);
  gl_Position = pointsToClip(inPosition + corner * inSize, push.viewport);
}

#version 450
#include "uiShapes.glsl"
// One quad per centre, a point wider than the circle for its soft edge.
layout(push_constant) uniform Push {
  vec2 viewport;
  float radius;
  float ring;  // 1 filled, negative: a ring of that width, 0: a hairline ring
  vec4 colour;
} push;

layout(location = 0) in vec2 inCentre;
layout(location = 0) out vec2 local;  // points from the centre

void main() {
  float extent = max(push.radius, 0.0) + max(-push.ring, 0.0) + 1.0;
  local = (stripCorner(gl_VertexIndex) * 2.0 - 1.0) * extent;
  gl_Position = pointsToClip(inCentre + local, push.viewport);
}

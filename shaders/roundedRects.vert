#version 450
#include "uiShapes.glsl"
// One quad per rectangle, grown by a point for the soft edge and by the blur for a
// shadow.
layout(push_constant) uniform Push {
  vec2 viewport;
} push;

layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec2 inSize;
layout(location = 2) in vec4 inColourA;
layout(location = 3) in vec4 inColourB;
layout(location = 4) in vec2 inShape;   // radius, outline flag
layout(location = 5) in vec2 inShadow;  // blur, alpha

layout(location = 0) out vec2 local;  // points from the rectangle's centre
layout(location = 1) flat out vec2 halfSize;
layout(location = 2) flat out vec4 colourA;
layout(location = 3) flat out vec4 colourB;
layout(location = 4) flat out vec4 shape;  // radius, outline, blur, shadow alpha

void main() {
  halfSize = inSize * 0.5;
  float margin = 1.0 + max(inShadow.x, 0.0);
  local = (stripCorner(gl_VertexIndex) * 2.0 - 1.0) * (halfSize + margin);
  colourA = inColourA;
  colourB = inColourB;
  shape = vec4(inShape, inShadow);
  gl_Position = pointsToClip(inPosition + halfSize + local, push.viewport);
}

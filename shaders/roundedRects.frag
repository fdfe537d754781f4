#version 450
#include "uiShapes.glsl"
// Filled (left-to-right gradient), outlined with a one-point border, or a soft
// shadow spreading the blur either side of the edge.
layout(location = 0) in vec2 local;
layout(location = 1) flat in vec2 halfSize;
layout(location = 2) flat in vec4 colourA;
layout(location = 3) flat in vec4 colourB;
layout(location = 4) flat in vec4 shape;

layout(location = 0) out vec4 outColour;

const float kBorder = 1.0;

void main() {
  float distance = roundedBoxDistance(local, halfSize, shape.x);
  if (shape.z > 0.0) {
    float coverage = 1.0 - smoothstep(-shape.z, shape.z, distance);
    outColour = vec4(0.0, 0.0, 0.0, shape.w * coverage);
    return;
  }
  float t = clamp(local.x / (2.0 * halfSize.x) + 0.5, 0.0, 1.0);
  vec4 colour = mix(colourA, colourB, t);
  float coverage = insideCoverage(distance);
  if (shape.y > 0.5) coverage *= 1.0 - insideCoverage(distance + kBorder);
  outColour = vec4(colour.rgb, colour.a * coverage);
}

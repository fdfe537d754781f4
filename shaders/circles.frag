#version 450
#include "uiShapes.glsl"
layout(push_constant) uniform Push {
  vec2 viewport;
  float radius;
  float ring;
  vec4 colour;
} push;

layout(location = 0) in vec2 local;
layout(location = 0) out vec4 outColour;

void main() {
  float distance = length(local) - push.radius;
  float coverage;
  if (push.ring >= 1.0) {
    coverage = insideCoverage(distance);
  } else {
    float halfWidth = push.ring < 0.0 ? -push.ring * 0.5 : 0.5 / kPixelsPerPoint;
    coverage = insideCoverage(abs(distance) - halfWidth);
  }
  outColour = vec4(push.colour.rgb, push.colour.a * coverage);
}

#version 450
#include "uiShapes.glsl"
// Soft-edged width, square caps at the polyline's two ends, and dashes whose phase is
// the distance along the whole polyline.
layout(location = 0) in vec2 frame;
layout(location = 1) flat in vec4 colour;
layout(location = 2) flat in vec4 line;
layout(location = 3) flat in vec3 ends;

layout(location = 0) out vec4 outColour;

void main() {
  float halfWidth = line.x * 0.5;
  float coverage = insideCoverage(abs(frame.y) - halfWidth);
  if (ends.y > 0.5) coverage *= insideCoverage(-frame.x - halfWidth);
  if (ends.z > 0.5) coverage *= insideCoverage(frame.x - ends.x - halfWidth);
  if (line.y > 0.0) {
    float position = mod(line.w + frame.x, line.y + line.z);
    coverage *= insideCoverage(-min(position, line.y - position));
  }
  outColour = vec4(colour.rgb, colour.a * coverage);
}

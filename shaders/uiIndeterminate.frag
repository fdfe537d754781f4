#version 450
#include "uiShapes.glsl"
// A faint track with a highlight a third of its length sweeping left to right once
// every kPeriod seconds, entering and leaving beyond the ends.
layout(location = 0) in vec2 local;
layout(location = 1) flat in vec2 size;
layout(location = 2) flat in vec2 shape;

layout(location = 0) out vec4 outColour;

const vec4 kTrack = vec4(1.0, 1.0, 1.0, 0.15);
const vec4 kHighlight = vec4(0.30, 0.62, 0.95, 1.0);
const float kPeriod = 1.5;
const float kHighlightLength = 1.0 / 3.0;

void main() {
  float coverage = insideCoverage(roundedBoxDistance(local - vec2(size.x * 0.5, 0.0), size * 0.5, shape.x));
  float phase = fract(shape.y / kPeriod);
  float start = (phase * (1.0 + kHighlightLength) - kHighlightLength) * size.x;
  float end = start + kHighlightLength * size.x;
  float highlight = clamp((min(local.x - start, end - local.x)) * kPixelsPerPoint + 0.5, 0.0, 1.0);
  vec4 colour = mix(kTrack, kHighlight, highlight);
  outColour = vec4(colour.rgb, colour.a * coverage);
}

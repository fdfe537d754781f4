#version 450
#include "uiShapes.glsl"
// The canvas's kinds (see canvas.vert), each drawn as its own shader did, cut to the
// instance's clip (what a scissor would keep: pixels whose centre lies inside).
//   triangles: the font atlas's coverage scales the color's alpha (straight alpha, so
//     edges keep their color); an icon's own RGBA multiplies the color.
//   circles: filled, a ring of a width, or a one-pixel ring.
//   rounded rectangles: filled (left-to-right gradient), outlined with a one-point
//     border, or a soft shadow spreading the blur either side of the edge.
//   indeterminate bar: a faint track with a highlight a third of its length sweeping
//     left to right once every kPeriod seconds, entering and leaving beyond the ends.
//   strokes: soft-edged width, square caps at the polyline's two ends, dashes whose
//     phase is the distance along the whole polyline.
layout(set = 0, binding = 0) uniform sampler2D u_fontAtlas;
layout(set = 0, binding = 1) uniform sampler2D u_iconAtlas;

layout(location = 0) in vec2 local;
layout(location = 1) in vec4 color;
layout(location = 2) flat in vec4 fieldA;
layout(location = 3) flat in vec4 fieldB;
layout(location = 4) flat in vec4 fieldC;
layout(location = 5) flat in vec4 fieldD;
layout(location = 6) flat in vec4 clip;
layout(location = 7) flat in float kind;

layout(location = 0) out vec4 outColor;

const float kTriangles = 0.0;
const float kCircles = 1.0;
const float kRoundedRects = 2.0;
const float kIndeterminate = 3.0;
const float kBorder = 1.0;
const vec4 kTrack = vec4(1.0, 1.0, 1.0, 0.15);
const vec4 kHighlight = vec4(0.30, 0.62, 0.95, 1.0);
const float kPeriod = 1.5;
const float kHighlightLength = 1.0 / 3.0;

vec4 triangle() {
  if (fieldA.x < 0.5) return vec4(color.rgb, color.a * texture(u_fontAtlas, local).r);
  return color * texture(u_iconAtlas, local);
}

vec4 circle() {
  float radius = fieldA.x, ring = fieldA.y;
  float distance = length(local) - radius;
  float coverage;
  if (ring >= 1.0) {
    coverage = insideCoverage(distance);
  } else {
    float halfWidth = ring < 0.0 ? -ring * 0.5 : 0.5 / kPixelsPerPoint;
    coverage = insideCoverage(abs(distance) - halfWidth);
  }
  return vec4(fieldB.rgb, fieldB.a * coverage);
}

vec4 roundedRect() {
  vec2 halfSize = fieldA.xy;
  vec4 shape = fieldD;
  float distance = roundedBoxDistance(local, halfSize, shape.x);
  if (shape.z > 0.0) {
    float coverage = 1.0 - smoothstep(-shape.z, shape.z, distance);
    return vec4(0.0, 0.0, 0.0, shape.w * coverage);
  }
  float t = clamp(local.x / (2.0 * halfSize.x) + 0.5, 0.0, 1.0);
  vec4 mixed = mix(fieldB, fieldC, t);
  float coverage = insideCoverage(distance);
  if (shape.y > 0.5) coverage *= 1.0 - insideCoverage(distance + kBorder);
  return vec4(mixed.rgb, mixed.a * coverage);
}

vec4 indeterminate() {
  vec2 size = fieldA.xy;
  vec2 shape = fieldA.zw;
  float coverage = insideCoverage(roundedBoxDistance(local - vec2(size.x * 0.5, 0.0), size * 0.5, shape.x));
  float phase = fract(shape.y / kPeriod);
  float start = (phase * (1.0 + kHighlightLength) - kHighlightLength) * size.x;
  float end = start + kHighlightLength * size.x;
  float highlight = clamp((min(local.x - start, end - local.x)) * kPixelsPerPoint + 0.5, 0.0, 1.0);
  vec4 mixed = mix(kTrack, kHighlight, highlight);
  return vec4(mixed.rgb, mixed.a * coverage);
}

vec4 stroke() {
  vec3 ends = fieldA.xyz;
  vec4 line = fieldC;
  float halfWidth = line.x * 0.5;
  float coverage = insideCoverage(abs(local.y) - halfWidth);
  if (ends.y > 0.5) coverage *= insideCoverage(-local.x - halfWidth);
  if (ends.z > 0.5) coverage *= insideCoverage(local.x - ends.x - halfWidth);
  if (line.y > 0.0) {
    float position = mod(line.w + local.x, line.y + line.z);
    coverage *= insideCoverage(-min(position, line.y - position));
  }
  return vec4(fieldB.rgb, fieldB.a * coverage);
}

void main() {
  if (any(lessThan(gl_FragCoord.xy, clip.xy)) || any(greaterThanEqual(gl_FragCoord.xy, clip.zw))) discard;
  if (kind == kTriangles) {
    outColor = triangle();
  } else if (kind == kCircles) {
    outColor = circle();
  } else if (kind == kRoundedRects) {
    outColor = roundedRect();
  } else if (kind == kIndeterminate) {
    outColor = indeterminate();
  } else {
    outColor = stroke();
  }
}

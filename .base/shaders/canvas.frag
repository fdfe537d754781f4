#version 450
#include "uiShapes.glsl"
// The canvas's kinds (see canvas.vert) in one branch-free evaluation, cut to the
// record's clip (what a scissor would keep: pixels whose centre lies inside). On a
// CPU driver every lane runs every path, so the vertex shader turns each kind into
// the parameters of one shape: a colour ramp, one rounded-box distance and a product
// of edge coverages; each kind keeps its old arithmetic, so its pixels are unchanged.
//   triangles: the atlas texel multiplies the color. Glyph texels are white with the
//     font's coverage as alpha (straight alpha, so edges keep their color), icon
//     texels their own RGBA; one texel per device pixel, sampled at its centre.
//   circles: filled, a ring of a width, or a one-pixel ring.
//   rounded rectangles: filled (left-to-right gradient), outlined with a one-point
//     border, or a soft shadow spreading the blur either side of the edge.
//   indeterminate bar: a faint track with a highlight sweeping across.
//   strokes: soft-edged width, square caps at the polyline's two ends, dashes whose
//     phase is the distance along the whole polyline.
layout(set = 0, binding = 0) uniform sampler2D u_atlas;

layout(location = 0) in vec2 local;
layout(location = 1) in vec4 color;
layout(location = 2) flat in vec4 colorA;
layout(location = 3) flat in vec4 colorB;
layout(location = 4) flat in vec4 ramp;
layout(location = 5) flat in vec4 box;
layout(location = 6) flat in vec4 edge;
layout(location = 7) flat in vec4 factors;
layout(location = 8) flat in vec4 dash;
layout(location = 9) flat in vec4 clip;
layout(location = 10) flat in float textured;

layout(location = 0) out vec4 outColor;

const float kBorder = 1.0;

void main() {
  if (any(lessThan(gl_FragCoord.xy, clip.xy)) || any(greaterThanEqual(gl_FragCoord.xy, clip.zw))) discard;
  bool triangle = textured > 0.5;

  // Color: left to right across a rectangle, the bar's highlight, or constant.
  float t = clamp(min(local.x - ramp.x, ramp.y - local.x) / ramp.z + ramp.w, 0.0, 1.0);
  vec4 shade = triangle ? color : mix(colorA, colorB, t);

  // One rounded-box distance (a circle is a box of no size).
  vec2 q = abs(local - vec2(box.x, 0.0)) - box.yz + box.w;
  float distance = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - edge.x;
  float along = edge.z > 1.5 ? local.y : distance;
  float outer = edge.z > 0.5 ? abs(along) - edge.y : distance;
  float coverage = edge.w > 0.0 ? 1.0 - smoothstep(-edge.w, edge.w, distance) : insideCoverage(outer);
  coverage *= factors.x > 0.5 ? 1.0 - insideCoverage(distance + kBorder) : 1.0;
  coverage *= factors.y > 0.5 ? insideCoverage(-local.x - edge.y) : 1.0;
  coverage *= factors.z > 0.5 ? insideCoverage(local.x - factors.w - edge.y) : 1.0;
  float position = mod(dash.z + local.x, dash.w);
  coverage *= dash.x > 0.0 ? insideCoverage(-min(position, dash.x - position)) : 1.0;

  vec4 texel = triangle ? texture(u_atlas, local) : vec4(1.0);
  outColor = shade * vec4(texel.rgb, texel.a * (triangle ? 1.0 : coverage));
}

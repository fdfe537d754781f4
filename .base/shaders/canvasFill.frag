#version 450
// A solid triangle of the canvas: its color, cut to the record's clip as canvas.frag
// cuts it. The white texel canvas.frag would multiply by is exactly 1.
layout(location = 1) in vec4 color;
layout(location = 9) flat in vec4 clip;

layout(location = 0) out vec4 outColor;

void main() {
  if (any(lessThan(gl_FragCoord.xy, clip.xy)) || any(greaterThanEqual(gl_FragCoord.xy, clip.zw))) discard;
  outColor = color;
}

#version 450
// The displayed image's quad over `rect` (x, y, width, height in target pixels) as a
// triangle strip; uv runs 0..1 across it.
layout(push_constant) uniform Push {
  vec4 rect;
  vec2 target;
};
layout(location = 0) out vec2 uv;

void main() {
  vec2 corner = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1);
  vec2 pixel = rect.xy + corner * rect.zw;
  uv = corner;
  gl_Position = vec4(pixel / target * 2.0 - 1.0, 0.0, 1.0);
}

#version 450
// The canvas's solid triangles (records whose texel is the atlas's white one) with
// nothing but their color: the same record layout, positions and clip as
// canvas.vert's triangles, so that the pixels are those canvas.frag draws, without
// the arithmetic of the other kinds that a CPU driver runs for every pixel.
layout(push_constant) uniform Push {
  vec2 viewport;  // the drawable in points
  vec2 fontScale;
  vec4 iconPlace;
} push;

layout(std430, set = 0, binding = 1) readonly buffer Instances {
  vec4 fields[];
} u_instances;

layout(location = 1) out vec4 color;
layout(location = 9) flat out vec4 clip;

void main() {
  int record = gl_VertexIndex / 6;
  int slot = gl_VertexIndex - record * 6;
  int base = record * 8;
  vec4 inA = u_instances.fields[base];
  vec4 inB = u_instances.fields[base + 1];
  // The second triangle collapses onto the third vertex, as in canvas.vert.
  int corner = slot < 3 ? slot : 2;
  vec2 position = corner == 0 ? inA.xy : (corner == 1 ? inA.zw : inB.xy);
  color = u_instances.fields[base + 3 + corner];
  clip = u_instances.fields[base + 6];
  gl_Position = vec4(position / push.viewport * 2.0 - 1.0, 0.0, 1.0);
}

#version 450
// Solid quads, glyphs and icons: triangles in points, placed on the drawable.
layout(push_constant) uniform Push {
  vec2 viewport;  // the drawable in points
} push;

layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec2 inUv;
layout(location = 2) in vec4 inColour;
layout(location = 3) in float inTexture;

layout(location = 0) out vec2 uv;
layout(location = 1) out vec4 colour;
layout(location = 2) flat out float textureSelector;

void main() {
  uv = inUv;
  colour = inColour;
  textureSelector = inTexture;
  gl_Position = vec4(inPosition / push.viewport * 2.0 - 1.0, 0.0, 1.0);
}

#version 450
// The font atlas's coverage scales the colour's alpha (straight alpha, so edges keep
// their colour); an icon's own RGBA multiplies the colour.
layout(set = 0, binding = 0) uniform sampler2D u_fontAtlas;
layout(set = 0, binding = 1) uniform sampler2D u_iconAtlas;

layout(location = 0) in vec2 uv;
layout(location = 1) in vec4 colour;
layout(location = 2) flat in float textureSelector;

layout(location = 0) out vec4 outColour;

void main() {
  if (textureSelector < 0.5) {
    outColour = vec4(colour.rgb, colour.a * texture(u_fontAtlas, uv).r);
  } else {
    outColour = colour * texture(u_iconAtlas, uv);
  }
}

#version 450
// One flat colour.
layout(binding = 0) uniform Params {
  vec4 colour;
};
layout(location = 0) out vec4 outColour;

void main() {
  outColour = colour;
}

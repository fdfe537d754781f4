#version 450
// One flat color.
layout(binding = 0) uniform Params {
  vec4 color;
};
layout(location = 0) out vec4 outColor;

void main() {
  outColor = color;
}

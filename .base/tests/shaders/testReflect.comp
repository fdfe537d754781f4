#version 450
// Every descriptor type and a uniform block of each member kind; the first invocation
// copies what it sees into the result buffer.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0) uniform sampler2D filtered;
layout(binding = 1) uniform texture2D plain;
layout(binding = 2, rgba32f) uniform readonly image2D stored;
layout(binding = 3) uniform Params {
  float gain;
  vec2 shift;
  vec3 tint;
  int count;
  vec4 color;
};
layout(binding = 4) buffer Result {
  float values[];
} result;

void main() {
  if (gl_GlobalInvocationID.x != 0 || gl_GlobalInvocationID.y != 0) return;
  result.values[0] = gain;
  result.values[1] = shift.x;
  result.values[2] = shift.y;
  result.values[3] = tint.x;
  result.values[4] = tint.y;
  result.values[5] = tint.z;
  result.values[6] = float(count);
  for (int i = 0; i < 4; ++i) {
    result.values[7 + i] = color[i];
    result.values[11 + i] = texelFetch(filtered, ivec2(1, 0), 0)[i];
    result.values[15 + i] = texelFetch(plain, ivec2(1, 0), 0)[i];
    result.values[19 + i] = imageLoad(stored, ivec2(1, 0))[i];
  }
}

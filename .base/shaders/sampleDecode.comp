#version 450
// Decoded image samples (rows top to bottom, channels interleaved, 16- and 32-bit
// samples little-endian, 32-bit ones floats) to RGBA 32-bit float: 8-bit over 255,
// 16-bit over 65535, floats as they are. One channel is grey, two grey and alpha,
// three RGB, four RGBA; a missing alpha is 1. Display-encoded samples keep their
// encoded values (the image is then a nonlinear one).
layout(local_size_x = 16, local_size_y = 16) in;

layout(std430, binding = 0) readonly buffer Raw { uint words[]; } u_raw;
layout(std140, binding = 1) uniform Params {
  int width;
  int height;
  int channels;
  int bitDepth;
  int encoded;
  uint windowWord;
};
layout(binding = 2, rgba32f) uniform writeonly image2D u_out;

float sampleAt(uint index) {
  uint bytes = uint(bitDepth) / 8u;
  uint rel = index * bytes - windowWord * 4u;
  uint word = u_raw.words[rel >> 2];
  if (bytes == 1u) return float((word >> ((rel & 3u) * 8u)) & 0xffu) / 255.0;
  if (bytes == 2u) return float((word >> ((rel & 2u) * 8u)) & 0xffffu) / 65535.0;
  return uintBitsToFloat(word);
}

void main() {
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (pixel.x >= width || pixel.y >= height) return;
  uint count = uint(channels);
  uint first = (uint(pixel.y) * uint(width) + uint(pixel.x)) * count;
  vec4 value;
  if (count <= 2u) {
    float v = sampleAt(first);
    value = vec4(v, v, v, count == 2u ? sampleAt(first + 1u) : 1.0);
  } else {
    value = vec4(sampleAt(first), sampleAt(first + 1u), sampleAt(first + 2u),
                 count == 4u ? sampleAt(first + 3u) : 1.0);
  }
  imageStore(u_out, pixel, value);
}

#version 450
// Decoded image samples (rows top to bottom, channels interleaved, 16- and 32-bit
// samples little-endian, 32-bit ones floats) to RGBA 32-bit float: 8-bit over 255,
// 16-bit over 65535, floats as they are. One channel is grey, two grey and alpha,
// three RGB, four RGBA; a missing alpha is 1. Display-encoded samples keep their
// encoded values (the image is then a nonlinear one).
layout(local_size_x = 16, local_size_y = 16) in;

layout(std430, binding = 0) readonly buffer Raw { uint words[]; } u_raw;
layout(std430, binding = 1) readonly buffer Params {
  int width;
  int height;
  int channels;
  int bitDepth;
  int encoded;
  uint windowWord;
} u_params;
layout(binding = 2, rgba32f) uniform writeonly image2D u_out;

float sampleAt(uint index) {
  uint bytes = uint(u_params.bitDepth) / 8u;
  uint rel = index * bytes - u_params.windowWord * 4u;
  uint word = u_raw.words[rel >> 2];
  if (bytes == 1u) return float((word >> ((rel & 3u) * 8u)) & 0xffu) / 255.0;
  if (bytes == 2u) return float((word >> ((rel & 2u) * 8u)) & 0xffffu) / 65535.0;
  return uintBitsToFloat(word);
}

void main() {
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (pixel.x >= u_params.width || pixel.y >= u_params.height) return;
  uint channels = uint(u_params.channels);
  uint first = (uint(pixel.y) * uint(u_params.width) + uint(pixel.x)) * channels;
  vec4 value;
  if (channels <= 2u) {
    float v = sampleAt(first);
    value = vec4(v, v, v, channels == 2u ? sampleAt(first + 1u) : 1.0);
  } else {
    value = vec4(sampleAt(first), sampleAt(first + 1u), sampleAt(first + 2u),
                 channels == 4u ? sampleAt(first + 3u) : 1.0);
  }
  imageStore(u_out, pixel, value);
}

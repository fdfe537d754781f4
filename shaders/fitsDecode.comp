#version 450
// FITS samples (big-endian, as staged) to RGBA 32-bit float, top row first, with the
// host reader's arithmetic: unsigned 16-bit convention, BSCALE/BZERO as one fused
// multiply-add, rounding, clamping and normalisation of 8- and 16-bit data.
layout(local_size_x = 16, local_size_y = 16) in;

layout(std430, binding = 0) readonly buffer Raw { uint words[]; } u_raw;
layout(std430, binding = 1) readonly buffer Params {
  int bitpix;
  int width;
  int height;
  int channels;
  int bytesPerSample;
  int unsigned16;
  int cfa;
  int kind;
  int isWide;
  int bits;
  int bottomUp;
  uint windowWord;
  float scale;
  float zero;
} u_params;
layout(binding = 2, rgba32f) uniform writeonly image2D u_out;

// One byte of the staged data. Byte offsets wrap modulo 2^32 like the window start,
// so their difference is exact for any window shorter than 4 GiB.
uint stagedByte(uint byteIndex) {
  uint rel = byteIndex - u_params.windowWord * 4u;
  return (u_raw.words[rel >> 2] >> ((rel & 3u) * 8u)) & 0xffu;
}

uint stagedWord(uint byteIndex) {
  uint rel = byteIndex - u_params.windowWord * 4u;
  uint w = u_raw.words[rel >> 2];
  return (w >> 24) | ((w >> 8) & 0xff00u) | ((w << 8) & 0xff0000u) | (w << 24);
}

// A 16-bit sample starts at an even byte: both bytes lie in one word.
int stagedInt16(uint byteIndex) {
  uint rel = byteIndex - u_params.windowWord * 4u;
  uint pair = u_raw.words[rel >> 2] >> ((rel & 2u) * 8u);
  uint v = ((pair & 0xffu) << 8) | ((pair >> 8) & 0xffu);
  return int(v << 16) >> 16;
}

// x / d rounded once, for whole x from 0 to 65535 and d 255 or 65535 (checked for
// every such x): the product with the rounded reciprocal, corrected by one fused
// step, whatever the device's division precision.
float exactDivide(float x, float d) {
  float inv = d == 255.0 ? uintBitsToFloat(0x3b808081u) : uintBitsToFloat(0x37800080u);
  precise float q = x * inv;
  precise float r = fma(-q, d, x);
  precise float result = fma(r, inv, q);
  return result;
}

float sampleValue(uint byteIndex) {
  if (u_params.unsigned16 != 0) {
    precise float shifted = float(stagedInt16(byteIndex)) + 32768.0;
    return exactDivide(shifted, 65535.0);
  }
  float raw;
  if (u_params.bitpix == 8) {
    raw = float(stagedByte(byteIndex));
  } else if (u_params.bitpix == 16) {
    raw = float(stagedInt16(byteIndex));
  } else if (u_params.bitpix == 32) {
    raw = float(int(stagedWord(byteIndex)));
  } else {
    raw = uintBitsToFloat(stagedWord(byteIndex));
  }
  precise float value = fma(raw, u_params.scale, u_params.zero);
  if (u_params.isWide != 0) return value;
  float maximum = u_params.bits == 8 ? 255.0 : 65535.0;
  precise float rounded = floor(value + 0.5);
  if (rounded < 0.0) rounded = 0.0;
  if (maximum < rounded) rounded = maximum;
  return exactDivide(rounded, maximum);
}

void main() {
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (pixel.x >= u_params.width || pixel.y >= u_params.height) return;
  uint row = uint(u_params.bottomUp != 0 ? u_params.height - 1 - pixel.y : pixel.y);
  uint width = uint(u_params.width);
  uint bps = uint(u_params.bytesPerSample);
  if (u_params.kind == 0) {
    // Three planes, staged interleaved by rows.
    uint rowStart = row * 3u * width;
    float red = sampleValue((rowStart + uint(pixel.x)) * bps);
    float green = sampleValue((rowStart + width + uint(pixel.x)) * bps);
    float blue = sampleValue((rowStart + 2u * width + uint(pixel.x)) * bps);
    imageStore(u_out, pixel, vec4(red, green, blue, 1.0));
  } else {
    float v = sampleValue((row * width + uint(pixel.x)) * bps);
    imageStore(u_out, pixel, vec4(v, v, v, 1.0));
  }
}

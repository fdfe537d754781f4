#version 450
// FITS samples (big-endian, as staged) to RGBA 32-bit float, top row first, with the
// host reader's arithmetic: unsigned 16-bit convention, raw x BSCALE + BZERO as in
// double precision rounded once, rounding, clamping and normalisation of 0-1 data.
// Built twice: with PAIRS ("fitsDecodePairs") the value is carried in pairs of floats;
// without, one multiply-add gives it, which the host chooses only where that is
// already the double's value rounded once (fitsDecodeNeedsPairs): the pairs cost a
// quarter more time on a CPU driver, and most frames need none.
// The sample's word is read once and every reading of it (byte, 16-bit, 32-bit,
// float) computed and selected by the parameters: on a CPU driver this branch-free
// form runs about twice as fast as branching on them.
layout(local_size_x = 16, local_size_y = 16) in;

layout(std430, binding = 0) readonly buffer Raw { uint words[]; } u_raw;
// One block per window of rows, bound as a uniform block.
layout(std140, binding = 1) uniform Params {
  int bitpix;
  int width;
  int height;
  int channels;
  int bytesPerSample;
  int unsigned16;
  int cfa;
  int kind;
  int asStored;
  int bits;
  int bottomUp;
  uint windowWord;
  float scale;
  float zero;
  float scaleLow;
  float zeroLow;
};
layout(binding = 2, rgba32f) uniform writeonly image2D u_out;

// The sample at a byte offset of the file's data, windowByte being the offset the
// bound window starts at (offsets wrap modulo 2^32 like it, so their difference is
// exact for any window shorter than 4 GiB). A 16-bit sample starts at an even byte,
// so both its bytes lie in one word.
//
// With PAIRS, raw x BSCALE + BZERO is carried in pairs of floats, so it is the
// double-precision value rounded once: a 32-bit sample splits exactly into its nearest float and the
// small rest (the nearest float is kept below 2^31 so that it converts back), and the
// rounding errors of the product and of the sum are kept beside them. A 32-bit count
// or its unsigned offset needs more digits than a float holds.
//
// The normalisation divides whole values from 0 to 65535 by 255 or 65535 rounded
// once (checked for every such value): the product with the rounded reciprocal,
// corrected by one fused step, whatever the device's division precision.
float sampleValue(uint byteIndex, uint windowByte, bool shiftedSigned, bool stored, float maximum) {
  uint rel = byteIndex - windowByte;
  uint w = u_raw.words[rel >> 2];
  uint b8 = (w >> ((rel & 3u) * 8u)) & 0xffu;
  uint pair = w >> ((rel & 2u) * 8u);
  int i16 = int((((pair & 0xffu) << 8) | ((pair >> 8) & 0xffu)) << 16) >> 16;
  uint w32 = (w >> 24) | ((w >> 8) & 0xff00u) | ((w << 8) & 0xff0000u) | (w << 24);
#ifdef PAIRS
  float i32High = min(float(int(w32)), 2147483520.0);
#else
  float i32High = float(int(w32));
#endif
  float high = bitpix == 8    ? float(b8)
               : bitpix == 16 ? float(i16)
               : bitpix == 32 ? i32High
                              : uintBitsToFloat(w32);
#ifdef PAIRS
  float low = bitpix == 32 ? float(int(w32) - int(i32High)) : 0.0;
  // The product's exact rounding error by Dekker's halves of 12 significant bits, whose
  // partial products are exact: a CPU driver may split a fused multiply-add in two.
  precise float product = high * scale;
  float highHi = uintBitsToFloat(floatBitsToUint(high) & 0xfffff000u);
  precise float highLo = high - highHi;
  float scaleHi = uintBitsToFloat(floatBitsToUint(scale) & 0xfffff000u);
  precise float scaleLo = scale - scaleHi;
  precise float productError =
      (((highHi * scaleHi - product) + highHi * scaleLo) + highLo * scaleHi) + highLo * scaleLo;
  precise float sum = product + zero;
  precise float back = sum - product;
  precise float sumError = (product - (sum - back)) + (zero - back);
  precise float tail = (sumError + productError) + (high * scaleLow + (low * scale + zeroLow));
  // An infinite sample leaves an undefined tail.
  precise float value = isnan(tail) ? sum : sum + tail;
#else
  // Exact where the host picks this build: a sample a float holds, times BSCALE 1 or
  // plus BZERO 0, rounds once however the driver splits the multiply-add.
  precise float value = fma(high, scale, zero);
#endif
  precise float rounded = floor(value + 0.5);
  rounded = rounded < 0.0 ? 0.0 : rounded;
  rounded = maximum < rounded ? maximum : rounded;
  precise float shifted = float(i16) + 32768.0;
  float numerator = shiftedSigned ? shifted : rounded;
  float d = shiftedSigned ? 65535.0 : maximum;
  float inv = d == 255.0 ? uintBitsToFloat(0x3b808081u) : uintBitsToFloat(0x37800080u);
  precise float q = numerator * inv;
  precise float r = fma(-q, d, numerator);
  precise float normalised = fma(r, inv, q);
  return (stored && !shiftedSigned) ? value : normalised;
}

void main() {
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (pixel.x >= width || pixel.y >= height) return;
  bool shiftedSigned = unsigned16 != 0;
  bool stored = asStored != 0;
  float maximum = bits == 8 ? 255.0 : 65535.0;
  uint windowByte = windowWord * 4u;
  uint bps = uint(bytesPerSample);
  uint row = uint(bottomUp != 0 ? height - 1 - pixel.y : pixel.y);
  bool planes = kind == 0;
  uint rowStart = row * (planes ? 3u : 1u) * uint(width);
  // Three planes are staged interleaved by rows.
  uint at = rowStart + uint(pixel.x);
  float red = sampleValue(at * bps, windowByte, shiftedSigned, stored, maximum);
  vec4 rgba = vec4(red, red, red, 1.0);
  if (planes) {
    rgba.g = sampleValue((at + uint(width)) * bps, windowByte, shiftedSigned, stored, maximum);
    rgba.b = sampleValue((at + 2u * uint(width)) * bps, windowByte, shiftedSigned, stored, maximum);
  }
  imageStore(u_out, pixel, rgba);
}

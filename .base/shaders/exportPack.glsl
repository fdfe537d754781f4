// Packs the image into tightly packed red, green, blue samples, one 32-bit output word
// per invocation: four 8-bit, two 16-bit or one 32-bit float sample, the first at the
// lowest address, as a little-endian host reads them. An 8- or 16-bit sample is the
// channel mapped by (value - inputLow) * inputScale (the host's range for frames plainly
// not on the unit scale), clamped to [0, 1] (non-finite values as 0), scaled to the
// largest code and rounded to the nearest; a float sample is the channel as it is. Samples past the
// last pixel are 0. The including shader declares u_source, u_output and the Params
// block, and defines sourceRgb(ivec2).
//
// The pass covers words [firstWord, firstWord + wordCount) of the whole output; the
// bound buffer range holds just those. Work groups of 256 x 1 in a grid of up to 65535
// groups per row: word = firstWord + (group row x groups per row + group) x 256 + lane.
layout(local_size_x = 256, local_size_y = 1) in;

float finiteOrZero(float v) {
  return isnan(v) || isinf(v) ? 0.0 : v;
}

// n / d for n, d below 2^31 without an integer division (lane by lane on lavapipe):
// a float quotient, one float step on the remainder, then an exact correction.
uint divide(uint n, uint d, float invD) {
  int q = int(float(n) * invD);
  int r = int(n) - q * int(d);
  q += int(floor(float(r) * invD));
  r = int(n) - q * int(d);
  q += int(r >= int(d)) - int(r < 0);
  return uint(q);
}

ivec2 pixelAt(uint pixel, uint w, float invW) {
  uint y = divide(pixel, w, invW);
  return ivec2(int(pixel - y * w), int(y));
}

// Channel `index % 3` of the pixel `index / 3`, which is firstPixel (a) or the next (b).
float channelOf(vec3 a, vec3 b, uint index, uint firstPixel) {
  uint pixel = index / 3u;
  uint channel = index - pixel * 3u;
  vec3 rgb = pixel == firstPixel ? a : b;
  return channel == 0u ? rgb.r : (channel == 1u ? rgb.g : rgb.b);
}

uint code(vec3 a, vec3 b, uint index, uint firstPixel, uint total, float scale) {
  float v = clamp(finiteOrZero((channelOf(a, b, index, firstPixel) - inputLow) * inputScale), 0.0, 1.0);
  return index < total ? uint(floor(v * scale + 0.5)) : 0u;
}

void main() {
  uint local = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 256u + gl_LocalInvocationID.x;
  if (local >= uint(wordCount)) return;
  uint word = uint(firstWord) + local;
  uint w = uint(width);
  uint h = uint(height);
  uint total = w * h * 3u;
  uint perWord = bitDepth == 8 ? 4u : (bitDepth == 16 ? 2u : 1u);

  uint first = word * perWord;
  uint firstPixel = first / 3u;
  float invW = 1.0 / float(w);
  uint lastPixel = w * h - 1u;
  // The samples of one word lie in at most two neighbouring pixels.
  vec3 a = sourceRgb(pixelAt(min(firstPixel, lastPixel), w, invW));
  vec3 b = sourceRgb(pixelAt(min(firstPixel + 1u, lastPixel), w, invW));

  float scale = bitDepth == 16 ? 65535.0 : 255.0;
  uint c0 = code(a, b, first, firstPixel, total, scale);
  uint c1 = code(a, b, first + 1u, firstPixel, total, scale);
  uint c2 = code(a, b, first + 2u, firstPixel, total, scale);
  uint c3 = code(a, b, first + 3u, firstPixel, total, scale);
  uint raw = first < total ? floatBitsToUint(channelOf(a, b, first, firstPixel)) : 0u;
  u_output.words[local] = bitDepth == 8    ? (c0 | (c1 << 8) | (c2 << 16) | (c3 << 24))
                          : bitDepth == 16 ? (c0 | (c1 << 16))
                                           : raw;
}

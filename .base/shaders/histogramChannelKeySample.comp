#version 450
// Key-sample pass over the red, green and blue samples of a color image: each pixel's
// smallest and largest finite sample (once where they are equal), so that a spike in
// one channel is judged among the samples, where it stands far out, and not only by
// the luminance it moves far less. Every sample lies between two values counted, so
// no gap among the counts hides one (histogramKeySample.glsl).
#include "histogramCommon.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(std430, binding = 1) buffer Bins { uint counts[]; } u_bins;
layout(binding = 2) uniform Params { int step; };

ivec2 sampledSize() { return imageSize(u_image); }

#include "histogramKeySample.glsl"

void countPixel(ivec2 p) {
  vec3 rgb = imageLoad(u_image, p).rgb;
  float lo = histogramInfinity();
  float hi = -histogramInfinity();
  for (int c = 0; c < 3; ++c) {
    bool finite = histogramFinite(rgb[c]);
    lo = finite ? min(lo, rgb[c]) : lo;
    hi = finite ? max(hi, rgb[c]) : hi;
  }
  countKey(lo);
  if (hi != lo) countKey(hi);
}

#version 450
// Bounded minimum-maximum pass over the luminance of a color image, taken as
// histogramLumaMinMax takes it (histogramMinMaxWithin.glsl); a pixel with a finite
// red, green or blue sample outside [channelLowest, channelHighest] is left out too.
#include "histogramCommon.glsl"
#include "luminance.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 2) uniform Params {
  float lowest;
  float highest;
  float channelLowest;
  float channelHighest;
};

ivec2 sampledSize() { return imageSize(u_image); }
float sampleAt(ivec2 p) { return finiteOrZero(dot(imageLoad(u_image, p).rgb, kLumaWeights)); }
bool keptAt(ivec2 p) {
  vec3 rgb = imageLoad(u_image, p).rgb;
  bool kept = true;
  for (int c = 0; c < 3; ++c) {
    kept = kept && (!histogramFinite(rgb[c]) || (rgb[c] >= channelLowest && rgb[c] <= channelHighest));
  }
  return kept;
}

#include "histogramMinMaxWithin.glsl"

#version 450
// Bounded minimum-maximum pass over a one-channel image (histogramMinMaxWithin.glsl).
#include "histogramCommon.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, r32f) uniform readonly image2D u_input;
layout(binding = 2) uniform Params {
  float lowest;
  float highest;
};

ivec2 sampledSize() { return imageSize(u_input); }
float sampleAt(ivec2 p) { return imageLoad(u_input, p).r; }
bool keptAt(ivec2 p) { return true; }

#include "histogramMinMaxWithin.glsl"

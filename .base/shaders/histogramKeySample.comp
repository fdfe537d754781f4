#version 450
// Key-sample pass over a one-channel image (histogramKeySample.glsl).
#include "histogramCommon.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, r32f) uniform readonly image2D u_input;
layout(std430, binding = 1) buffer Bins { uint counts[]; } u_bins;
layout(binding = 2) uniform Params { int step; };

ivec2 sampledSize() { return imageSize(u_input); }

#include "histogramKeySample.glsl"

void countPixel(ivec2 p) { countKey(imageLoad(u_input, p).r); }

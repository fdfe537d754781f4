#version 450
// Key-sample pass over the luminance of a color image, taken as histogramLumaMinMax
// takes it (Rec. 709 weights, a non-finite result as 0) (histogramKeySample.glsl).
#include "histogramCommon.glsl"
#include "luminance.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(std430, binding = 1) buffer Bins { uint counts[]; } u_bins;
layout(binding = 2) uniform Params { int step; };

ivec2 sampledSize() { return imageSize(u_image); }

#include "histogramKeySample.glsl"

void countPixel(ivec2 p) { countKey(finiteOrZero(dot(imageLoad(u_image, p).rgb, kLumaWeights))); }

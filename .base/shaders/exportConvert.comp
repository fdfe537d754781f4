#version 450
// A color image as packed 8- or 16-bit or float red, green, blue samples for the image
// writers (exportPack.glsl).
layout(binding = 0, rgba32f) uniform readonly image2D u_source;
layout(std430, binding = 1) writeonly buffer Output { uint words[]; } u_output;
layout(binding = 2) uniform Params {
  int width;
  int height;
  int bitDepth;
  int firstWord;
  int wordCount;
  float inputLow;    // integer samples are (value - inputLow) * inputScale
  float inputScale;
};

vec3 sourceRgb(ivec2 p) { return imageLoad(u_source, p).rgb; }

#include "exportPack.glsl"

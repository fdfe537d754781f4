#version 450
// A single-channel image as packed grey red, green, blue samples of 8, 16 or 32 bits:
// each pixel's value in all three channels (exportPack.glsl).
layout(binding = 0, r32f) uniform readonly image2D u_source;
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

vec3 sourceRgb(ivec2 p) { return vec3(imageLoad(u_source, p).r); }

#include "exportPack.glsl"

#version 450
// Leaves out what of one flat frame has no light before its master is integrated: each
// value without light over its color's level in this frame (flatLight.glsl; the Bayer
// color of a mosaic pixel, else each color channel) becomes NaN, which the integrator
// leaves out as it leaves out a rejected sample. A mosaic holds its value in red, green
// and blue alike. Counts the pixels that lose a value, for the log.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform image2D u_image;
layout(binding = 1) uniform Params {
  int cfa;
  int phaseX;
  int phaseY;
  vec3 levels;
  float lightShare;
};
layout(std430, binding = 2) buffer WithoutLight {
  uint pixels;
} u_withoutLight;

#include "flatLight.glsl"

float withLight(float value, float level) { return hasLight(value, level) ? value : nanValue(); }

void main() {
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(u_image);
  if (pixel.x >= size.x || pixel.y >= size.y) return;
  vec4 value = imageLoad(u_image, pixel);
  vec4 kept;
  if (cfa != 0) {
    float v = withLight(value.r, levels[bayerColor(pixel, phaseX, phaseY)]);
    kept = vec4(v, v, v, value.a);
  } else {
    kept = vec4(withLight(value.r, levels.x), withLight(value.g, levels.y), withLight(value.b, levels.z), value.a);
  }
  imageStore(u_image, pixel, kept);
  if (!(finiteValue(kept.r) && finiteValue(kept.g) && finiteValue(kept.b))) atomicAdd(u_withoutLight.pixels, 1u);
}

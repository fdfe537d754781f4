#version 450
// One direction of a separable blur: the 2 * radius + 1 weights along (dirX, dirY),
// the image's edge pixels repeated beyond it. Reads red, or with sampleRgb the
// luminance of red, green and blue.
#include "luminance.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0) uniform sampler2D u_image;
layout(binding = 1, r32f) uniform writeonly image2D u_out;
layout(std430, binding = 2) readonly buffer Weights { float weights[]; } u_weights;
layout(binding = 3) uniform Params {
  int radius;
  int sampleRgb;
  int width;
  int height;
  int dirX;
  int dirY;
};

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= width || p.y >= height) return;
  ivec2 dir = ivec2(dirX, dirY);
  ivec2 last = ivec2(width - 1, height - 1);
  float sum = 0.0;
  for (int i = -radius; i <= radius; ++i) {
    vec4 texel = texelFetch(u_image, clamp(p + dir * i, ivec2(0), last), 0);
    float v = sampleRgb != 0 ? dot(texel.rgb, kLumaWeights) : texel.r;
    sum += u_weights.weights[i + radius] * v;
  }
  imageStore(u_out, p, vec4(sum));
}

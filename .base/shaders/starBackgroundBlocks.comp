#version 450
// The first step of the sky mesh: one value per block of 8 x 8 samples of the
// luminance, the median of its eight row medians. The frame's samples are spread
// evenly, `step` pixels apart (about one), so that each cell of 8 x 8 blocks covers
// an equal share of the frame whatever its size.
#include "starBackground.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, r32f) uniform readonly image2D u_luma;
layout(binding = 1, r32f) uniform writeonly image2D u_blocks;
layout(binding = 2) uniform Params {
  int width;
  int height;
  vec2 step;  // pixels between samples: size / (64 * cells)
};

void main() {
  ivec2 b = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(b, imageSize(u_blocks)))) return;
  int columns[8];
  for (int i = 0; i < 8; ++i) columns[i] = min(int((float(8 * b.x + i) + 0.5) * step.x), width - 1);
  float rows[8];
  for (int j = 0; j < 8; ++j) {
    int y = min(int((float(8 * b.y + j) + 0.5) * step.y), height - 1);
    float v[8];
    for (int i = 0; i < 8; ++i) v[i] = imageLoad(u_luma, ivec2(columns[i], y)).r;
    rows[j] = starMedian8(v);
  }
  imageStore(u_blocks, b, vec4(starMedian8(rows)));
}

#version 450
// The sky level of each mesh cell: the median of the row medians of its 8 x 8 blocks.
#include "starBackground.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(binding = 0, r32f) uniform readonly image2D u_blocks;
layout(binding = 1, r32f) uniform writeonly image2D u_cells;

void main() {
  ivec2 c = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(c, imageSize(u_cells)))) return;
  float rows[8];
  for (int j = 0; j < 8; ++j) {
    float v[8];
    for (int i = 0; i < 8; ++i) v[i] = imageLoad(u_blocks, 8 * c + ivec2(i, j)).r;
    rows[j] = starMedian8(v);
  }
  imageStore(u_cells, c, vec4(starMedian8(rows)));
}

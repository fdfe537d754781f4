#version 450
// The sky mesh smoothed: each cell becomes the median of the 3 x 3 cells around it,
// which drops a cell lifted by a large star or galaxy. Beyond the mesh's edges the
// cells are extended linearly (a point reflection through the nearest cell), so a
// gradient keeps its slope up to the edges. Also writes the mesh's mean level, which
// the flattened luminance keeps, so a flat sky keeps its values.
//
// One work group; each invocation takes every 256th cell.
#include "starBackground.glsl"

layout(local_size_x = 256) in;

layout(binding = 0, r32f) uniform readonly image2D u_cells;
layout(binding = 1, r32f) uniform writeonly image2D u_mesh;
layout(std430, binding = 2) writeonly buffer Level { float level; } u_level;
layout(binding = 3) uniform Params {
  int cellsX;
  int cellsY;
};

shared float s_sums[256];

float cellAt(ivec2 c) {
  ivec2 last = ivec2(cellsX - 1, cellsY - 1);
  ivec2 inside = clamp(c, ivec2(0), last);
  ivec2 mirror = clamp(2 * inside - c, ivec2(0), last);
  return 2.0 * imageLoad(u_cells, inside).r - imageLoad(u_cells, mirror).r;
}

void main() {
  uint index = gl_LocalInvocationIndex;
  int count = cellsX * cellsY;
  float sum = 0.0;
  for (int k = int(index); k < count; k += 256) {
    int y = k / cellsX;
    ivec2 c = ivec2(k - y * cellsX, y);
    float v[9];
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) v[3 * j + i] = cellAt(c + ivec2(i - 1, j - 1));
    }
    float level = starMedian9(v);
    imageStore(u_mesh, c, vec4(level));
    sum += level;
  }
  s_sums[index] = sum;
  barrier();
  if (index == 0u) {
    float total = 0.0;
    for (int k = 0; k < 256; ++k) total += s_sums[k];
    u_level.level = total / float(max(count, 1));
  }
}

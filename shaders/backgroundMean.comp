#version 450
// Per-cell level and noise of an RGBA image: one invocation per cell of cell x cell
// pixels, of which every step-th of every step-th row counts. Writes (level, noise,
// pixels in the final window, 0); a cell without finite pixels gets 0.
#include "backgroundCommon.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_src;
layout(binding = 1, rgba32f) uniform writeonly image2D u_out;
layout(binding = 2) uniform Params {
  int srcW;
  int srcH;
  int cell;
  int step;
};

ivec2 cellOrigin;
ivec2 cellSamples;  // counted pixels across and down
float invSamplesX;

int cellItemCount() { return cellSamples.x * cellSamples.y; }

bool cellItem(int index, out vec3 rgb) {
  rgb = imageLoad(u_src, cellOrigin + step * gridPosition(index, cellSamples.x, invSamplesX)).rgb;
  return finite3(rgb);
}

#include "backgroundLevel.glsl"

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(u_out)))) return;
  cellOrigin = g * cell;
  ivec2 extent = min(cellOrigin + ivec2(cell), ivec2(srcW, srcH)) - cellOrigin;
  cellSamples = (extent + ivec2(step - 1)) / step;
  invSamplesX = 1.0 / float(cellSamples.x);
  CellLevel c = cellLevel();
  imageStore(u_out, g, c.kept == 0u ? vec4(0.0) : vec4(c.level, c.noise, float(c.kept), 0.0));
}

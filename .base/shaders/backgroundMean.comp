#version 450
// Per-cell level and noise of an RGBA image: one invocation per cell of cell x cell
// pixels. Writes (level, noise, pixels in the final window, 0); a cell without
// finite pixels gets 0.
#include "backgroundCommon.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_src;
layout(binding = 1, rgba32f) uniform writeonly image2D u_out;
layout(binding = 2) uniform Params {
  int srcW;
  int srcH;
  int cell;
};

ivec2 cellOrigin;
ivec2 cellExtent;
float invExtentX;

int cellItemCount() { return cellExtent.x * cellExtent.y; }

bool cellItem(int index, out vec3 rgb) {
  rgb = imageLoad(u_src, cellOrigin + gridPosition(index, cellExtent.x, invExtentX)).rgb;
  return finite3(rgb);
}

#include "backgroundLevel.glsl"

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(u_out)))) return;
  cellOrigin = g * cell;
  cellExtent = min(cellOrigin + ivec2(cell), ivec2(srcW, srcH)) - cellOrigin;
  invExtentX = 1.0 / float(cellExtent.x);
  CellLevel c = cellLevel();
  imageStore(u_out, g, c.kept == 0u ? vec4(0.0) : vec4(c.level, c.noise, float(c.kept), 0.0));
}

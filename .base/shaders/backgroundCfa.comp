#version 450
// Per-cell background of a raw Bayer mosaic (one value per pixel, in red): one
// invocation per cell. The cell's 2 x 2 blocks (whole blocks at even coordinates,
// each in the cell of its first pixel, with the red photosite at (phaseX, phaseY))
// give one red, one green (the mean of the two) and one blue value each; their
// luminance gives the level and noise, and the blocks within 2 noise of the level
// give the channel means.
// u_luma[cell] = (level, noise, blocks in the final window, 0);
// u_rgb[cell] = (red, green, blue, blocks averaged); zeros for a cell without blocks.
#include "backgroundCommon.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_raw;
layout(std430, binding = 1) writeonly buffer Luma { vec4 cells[]; } u_luma;
layout(std430, binding = 2) writeonly buffer Rgb { vec4 cells[]; } u_rgb;
layout(binding = 3) uniform Params {
  int srcW;
  int srcH;
  int cell;
  int phaseX;
  int phaseY;
};

const float kColorClip = 2.0;

ivec2 firstBlock;
ivec2 blockCount;
float invBlocksX;

int cellItemCount() { return blockCount.x * blockCount.y; }

bool cellItem(int index, out vec3 rgb) {
  ivec2 p = firstBlock + 2 * gridPosition(index, blockCount.x, invBlocksX);
  int rx = p.x + (phaseX & 1);
  int ry = p.y + (phaseY & 1);
  int bx = p.x + 1 - (phaseX & 1);
  int by = p.y + 1 - (phaseY & 1);
  float r = imageLoad(u_raw, ivec2(rx, ry)).r;
  float g1 = imageLoad(u_raw, ivec2(bx, ry)).r;
  float g2 = imageLoad(u_raw, ivec2(rx, by)).r;
  float b = imageLoad(u_raw, ivec2(bx, by)).r;
  rgb = vec3(r, 0.5 * (g1 + g2), b);
  return finite3(rgb);
}

#include "backgroundLevel.glsl"

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  int gridW = (srcW + cell - 1) / cell;
  int gridH = (srcH + cell - 1) / cell;
  if (g.x >= gridW || g.y >= gridH) return;
  uint index = uint(g.y * gridW + g.x);
  ivec2 origin = g * cell;
  // Blocks start at even coordinates and lie wholly inside the image.
  firstBlock = (origin + 1) & ~1;
  ivec2 end = min(origin + ivec2(cell), ivec2(srcW - 1, srcH - 1));
  blockCount = max((end - firstBlock + 1) / 2, ivec2(0));
  invBlocksX = 1.0 / float(max(blockCount.x, 1));

  CellLevel c = cellLevel();
  if (c.kept == 0u) {
    u_luma.cells[index] = vec4(0.0);
    u_rgb.cells[index] = vec4(0.0);
    return;
  }
  float lo = c.level - kColorClip * c.noise;
  float hi = c.level + kColorClip * c.noise;
  vec3 sum = vec3(0.0);
  uint n = 0u;
  for (int i = 0; i < cellItemCount(); ++i) {
    vec3 rgb;
    if (!cellItem(i, rgb)) continue;
    float v = luminance(rgb);
    if (v < lo || v > hi) continue;
    sum += rgb - vec3(c.level);
    ++n;
  }
  u_luma.cells[index] = vec4(c.level, c.noise, float(c.kept), 0.0);
  u_rgb.cells[index] = n == 0u ? vec4(0.0) : vec4(vec3(c.level) + sum / float(n), float(n));
}

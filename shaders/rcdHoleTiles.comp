#version 450
// Lists the 16 x 16 tiles of the "rcdDebayer" result that "rcdHoles" demosaics again:
// those with a pixel whose result is not finite while its own site has data. One
// invocation per tile; each listed tile adds a work group to the holes pass's count,
// which starts at 0 (by 1 by 1), so a mosaic without holes costs that pass nothing.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 64) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_raw;
layout(binding = 1, rgba32f) uniform readonly image2D u_result;
// The holes pass's group counts, then the listed tiles (index y * tiles across + x).
layout(std430, binding = 2) buffer HoleTiles {
  uint groupsX;
  uint groupsY;
  uint groupsZ;
  uint tiles[];
} u_holeTiles;

#include "finiteValue.glsl"

void main() {
  const ivec2 size = imageSize(u_result);
  const ivec2 tiles = (size + 15) / 16;
  const ivec2 tile = ivec2(gl_GlobalInvocationID.xy);
  if (tile.x >= tiles.x || tile.y >= tiles.y) return;
  const ivec2 origin = tile * 16, end = min(origin + 16, size);
  bool pending = false;
  for (int y = origin.y; y < end.y; ++y) {
    for (int x = origin.x; x < end.x; ++x) {
      vec3 c = imageLoad(u_result, ivec2(x, y)).rgb;
      bool lacking = !(finiteValue(c.r) && finiteValue(c.g) && finiteValue(c.b));
      pending = pending || (lacking && finiteValue(imageLoad(u_raw, ivec2(x, y)).r));
    }
  }
  if (pending) u_holeTiles.tiles[atomicAdd(u_holeTiles.groupsX, 1u)] = uint(tile.y * tiles.x + tile.x);
}

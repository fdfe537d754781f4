#version 450
// Ratio-corrected demosaicing of a Bayer mosaic (the red channel of u_raw) into RGB, the
// stages of rcdStages.glsl over each 16 x 16 tile. A site that is not finite leaves
// every result it reaches not finite; "rcdHoles" then demosaics those tiles again.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16) in;

layout(set = 0, binding = 0, rgba32f) uniform readonly image2D u_raw;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D u_result;
layout(set = 0, binding = 2) uniform Params {
  int phaseX;  // column of the red photosite in the 2 x 2 cell
  int phaseY;  // row of the red photosite
};

// Coordinates below are relative to the tile's top-left pixel. The tile origin is a
// multiple of 16, so their parity is the image's.
ivec2 gOrigin;     // the tile's top-left pixel
vec2 gPeriod;      // the mirror's period, 2 (size - 1); 1 for a single pixel
vec2 gInvPeriod;

// The mosaic, read straight from u_raw (on a CPU driver an image load is a vector
// gather while a shared-memory load goes lane by lane, so the mosaic is not tiled) and
// mirrored about the first and last pixel (the period is even, so colors are kept).
// Branch-free float arithmetic, exact for these small whole numbers: both sides of a
// branch would run on a CPU driver, and integer division goes lane by lane. The
// floored remainder is in [0, period] for negative coordinates too, and its fold lies
// in [0, size - 1] (0 for a single pixel, whose period is 1), so neither an absolute
// value nor a clamp is needed: this runs for each of the ~115 mosaic reads per pixel.
float cfa(int x, int y) {
  vec2 f = vec2(gOrigin + ivec2(x, y));
  f -= gPeriod * floor(f * gInvPeriod);
  return imageLoad(u_raw, ivec2(min(f, gPeriod - f))).r;
}

#include "rcdStages.glsl"

void main() {
  const ivec2 size = imageSize(u_raw);
  gOrigin = ivec2(gl_WorkGroupID.xy) * kGroup;
  gPeriod = vec2(max(2 * (size - 1), ivec2(1)));
  gInvPeriod = 1.0 / gPeriod;
  const vec3 rgb = demosaicTile();
  const ivec2 pixel = gOrigin + ivec2(gl_LocalInvocationID.xy);
  if (pixel.x >= size.x || pixel.y >= size.y) return;
  imageStore(u_result, pixel, vec4(rgb, 1.0));
}

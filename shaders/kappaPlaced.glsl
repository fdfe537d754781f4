// The sample of output pixel p from a frame placed beforehand (kappaStatsPlace): rows
// of `channels` floats per pixel in u_placed, one value standing for red, green and
// blue alike when channels is 1, NaN where the frame did not cover the pixel; u_placed
// holds the band of bandRows rows that p's row falls in. Needs u_placed, the uniforms
// channels, bandRows, bg, refBg and scale, and u_statsA (of the output size).
#include "kappaNormalise.glsl"

bool placedSample(ivec2 p, out vec3 value) {
  uint at = (uint(p.y % bandRows) * uint(imageSize(u_statsA).x) + uint(p.x)) * uint(channels);
  vec3 raw = channels == 1 ? vec3(u_placed.values[at])
                           : vec3(u_placed.values[at], u_placed.values[at + 1u], u_placed.values[at + 2u]);
  return normalisedSample(raw, value);
}

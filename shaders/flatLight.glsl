// What of a flat has light, as the host's stacking/flatLight.h tells it: a flat value
// over its color's level that is finite and above the uniform lightShare. Below it (a
// masked row, a hole of zeros, a dead or negative photosite) the pixel has no data.

#include "finiteValue.glsl"

bool hasLight(float value, float level) {
  float gain = value / level;
  return finiteValue(gain) && gain > lightShare;
}

// The Bayer color of a mosaic's pixel, 0 red, 1 green, 2 blue: red where both
// coordinates share the red photosite's parity, blue where neither does.
int bayerColor(ivec2 pixel, int phaseX, int phaseY) {
  bool redColumn = ((pixel.x + phaseX) & 1) == 0;
  bool redRow = ((pixel.y + phaseY) & 1) == 0;
  return redColumn && redRow ? 0 : (!redColumn && !redRow ? 2 : 1);
}

// Shared by the background passes: the luminance of a pixel and the test for usable
// pixels.

bool finite3(vec3 c) { return !any(isnan(c)) && !any(isinf(c)); }

float luminance(vec3 c) { return (c.r + c.g + c.b) / 3.0; }

float positiveInfinity() { return uintBitsToFloat(0x7f800000u); }

// Column and row of item `index` in rows of `width` items, without an integer
// division (lavapipe divides lane by lane). invWidth is 1.0 / width. Exact for the
// cells' items: quotients up to 256, where the float's error stays near 3e-5 and the
// nearest wrong row is 0.5 / width away.
ivec2 gridPosition(int index, int width, float invWidth) {
  int row = int((float(index) + 0.5) * invWidth);
  return ivec2(index - row * width, row);
}

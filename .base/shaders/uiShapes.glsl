// Shared by the interface's shape shaders: geometry in points, coverage in device
// pixels (two per point) so edges are one pixel soft at any size.
const float kPixelsPerPoint = 2.0;

vec4 pointsToClip(vec2 position, vec2 viewport) {
  return vec4(position / viewport * 2.0 - 1.0, 0.0, 1.0);
}

// The four corners of a strip quad, (0,0) (1,0) (0,1) (1,1).
vec2 stripCorner(int vertexIndex) {
  return vec2(float(vertexIndex & 1), float(vertexIndex >> 1));
}

// Signed distance (points) from a point relative to a box's centre to the box of the
// given half size with rounded corners; negative inside.
float roundedBoxDistance(vec2 p, vec2 halfSize, float radius) {
  vec2 q = abs(p) - halfSize + radius;
  return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
}

// Coverage of the inside of a signed distance in points, anti-aliased over a pixel.
float insideCoverage(float distance) {
  return clamp(0.5 - distance * kPixelsPerPoint, 0.0, 1.0);
}

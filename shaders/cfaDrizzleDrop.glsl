// Square-kernel drizzle of a raw mosaic, shared by the per-frame "cfaDrizzle" passes.
// Needs u_image and the uniforms col0..col2 (frame pixel-edge coordinates to reference
// pixel-edge coordinates), invCol0..invCol2 (the inverse), bg, refBg, scale, weight,
// outScale, pixfrac, phaseX, phaseY and originY. Frame pixel (i, j) spans [i, i + 1] x
// [j, j + 1]; its drop is the square of side pixfrac about its centre, mapped onto the
// output grid (reference edge coordinates times outScale), and carries only its Bayer
// color. An output pixel receives each drop with the weight of their exact overlap
// area (in output pixels) times the frame weight, as a standard square-kernel drizzle.

vec2 placeEdge(vec3 c0, vec3 c1, vec3 c2, vec2 p) {
  vec3 q = c0 * p.x + c1 * p.y + c2;
  return q.xy / q.z;
}

// The drop's corners on the output grid, in order around it, in edge coordinates.
void dropCorners(ivec2 site, out vec2 c0, out vec2 c1, out vec2 c2, out vec2 c3) {
  float h = 0.5 * pixfrac;
  vec2 centre = vec2(site) + 0.5;
  c0 = placeEdge(col0, col1, col2, centre + vec2(-h, -h)) * outScale;
  c1 = placeEdge(col0, col1, col2, centre + vec2(h, -h)) * outScale;
  c2 = placeEdge(col0, col1, col2, centre + vec2(h, h)) * outScale;
  c3 = placeEdge(col0, col1, col2, centre + vec2(-h, h)) * outScale;
}

float cross2(vec2 a, vec2 b) { return a.x * b.y - a.y * b.x; }

// Whether p lies on the interior side of every edge, whichever way the quad turns.
bool insideQuad(vec2 p, vec2 q0, vec2 q1, vec2 q2, vec2 q3, float turn) {
  return cross2(q1 - q0, p - q0) * turn >= 0.0 && cross2(q2 - q1, p - q1) * turn >= 0.0 &&
         cross2(q3 - q2, p - q2) * turn >= 0.0 && cross2(q0 - q3, p - q3) * turn >= 0.0;
}

// Area of the quadrilateral (convex) clipped to the unit square at `low`: 0 when their
// boxes are apart, 1 when the square lies inside it, its own area when it lies inside
// the square, else Sutherland-Hodgman against the square's four edges and the
// shoelace formula.
float overlapArea(vec2 c0, vec2 c1, vec2 c2, vec2 c3, vec2 low) {
  vec2 q0 = c0 - low, q1 = c1 - low, q2 = c2 - low, q3 = c3 - low;
  vec2 boxLow = min(min(q0, q1), min(q2, q3));
  vec2 boxHigh = max(max(q0, q1), max(q2, q3));
  if (any(greaterThanEqual(boxLow, vec2(1.0))) || any(lessThanEqual(boxHigh, vec2(0.0)))) return 0.0;
  float quadArea = 0.5 * cross2(q2 - q0, q3 - q1);
  if (all(greaterThanEqual(boxLow, vec2(0.0))) && all(lessThanEqual(boxHigh, vec2(1.0)))) return abs(quadArea);
  if (insideQuad(vec2(0.0), q0, q1, q2, q3, quadArea) && insideQuad(vec2(1.0, 0.0), q0, q1, q2, q3, quadArea) &&
      insideQuad(vec2(0.0, 1.0), q0, q1, q2, q3, quadArea) && insideQuad(vec2(1.0), q0, q1, q2, q3, quadArea)) {
    return 1.0;
  }
  vec2 poly[12];
  vec2 next[12];
  int n = 4;
  poly[0] = q0;
  poly[1] = q1;
  poly[2] = q2;
  poly[3] = q3;
  for (int edge = 0; edge < 4; ++edge) {
    int axis = edge & 1;
    bool keepBelow = edge >= 2;  // edges 0, 1: v >= 0; edges 2, 3: v <= 1
    int m = 0;
    for (int i = 0; i < n; ++i) {
      vec2 a = poly[i];
      vec2 b = poly[(i + 1) % n];
      float da = keepBelow ? 1.0 - a[axis] : a[axis];
      float db = keepBelow ? 1.0 - b[axis] : b[axis];
      if (da >= 0.0) next[m++] = a;
      if ((da >= 0.0) != (db >= 0.0)) next[m++] = mix(a, b, da / (da - db));
    }
    n = m;
    for (int i = 0; i < n; ++i) poly[i] = next[i];
    if (n == 0) return 0.0;
  }
  float area = 0.0;
  for (int i = 0; i < n; ++i) {
    vec2 a = poly[i];
    vec2 b = poly[(i + 1) % n];
    area += a.x * b.y - b.x * a.y;
  }
  return abs(0.5 * area);
}

// 0 red, 1 green, 2 blue of a photosite.
int siteColor(ivec2 site) {
  bool evenX = ((site.x + phaseX) & 1) == 0;
  bool evenY = ((site.y + phaseY) & 1) == 0;
  return evenX && evenY ? 0 : (!evenX && !evenY ? 2 : 1);
}

// The frame sites whose drops may reach output pixel `pixel` (absolute row).
void siteRange(ivec2 pixel, out ivec2 lo, out ivec2 hi) {
  vec2 a = placeEdge(invCol0, invCol1, invCol2, vec2(pixel) / outScale);
  vec2 b = placeEdge(invCol0, invCol1, invCol2, vec2(pixel + ivec2(1, 0)) / outScale);
  vec2 c = placeEdge(invCol0, invCol1, invCol2, vec2(pixel + ivec2(0, 1)) / outScale);
  vec2 d = placeEdge(invCol0, invCol1, invCol2, vec2(pixel + ivec2(1, 1)) / outScale);
  vec2 low = min(min(a, b), min(c, d));
  vec2 high = max(max(a, b), max(c, d));
  float h = 0.5 * pixfrac;
  ivec2 size = imageSize(u_image);
  // Site i's drop spans i + 0.5 -/+ h: it reaches the box when strictly inside.
  lo = max(ivec2(floor(low - 0.5 - h)) + 1, ivec2(0));
  hi = min(ivec2(ceil(high - 0.5 + h)) - 1, size - 1);
}

// The normalised value of a site in its color.
float siteValue(ivec2 site, int color) {
  return (imageLoad(u_image, site).r - bg[color]) * scale + refBg[color];
}

// Whether a value is finite, tested on the bits: the compiler may take every float for
// finite and fold isnan away. A NaN or infinite site drops nothing, like a rejected one.
bool finiteValue(float v) { return (floatBitsToUint(v) & 0x7f800000u) != 0x7f800000u; }

// Square-kernel drizzle of a raw mosaic, shared by the per-frame "cfaDrizzle" passes.
// Needs u_image and the uniforms col0..col2 (frame pixel-edge coordinates to reference
// pixel-edge coordinates), invCol0..invCol2 (the inverse), bg, refBg, scale, weight,
// outScale, pixfrac, phaseX, phaseY and originY. Frame pixel (i, j) spans [i, i + 1] x
// [j, j + 1]; its drop is the square of side pixfrac about its centre, mapped onto the
// output grid (reference edge coordinates times outScale), and carries only its Bayer
// color. An output pixel receives each drop with the weight of their exact overlap
// area (in output pixels) times the frame weight, as a standard square-kernel drizzle.
//
// Everything here is branch-free arithmetic: on a CPU driver both sides of a branch
// run, and a polygon clipper's varying vertex count costs more than the area itself.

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

// Mean of u limited to [0, 1] where u runs linearly from p to q: exactly 0 wholly
// below, 1 wholly above and (p + q) / 2 wholly inside.
float meanClamped(float p, float q) {
  float lo = min(p, q);
  float hi = max(p, q);
  float span = hi - lo;
  float inv = 1.0 / max(span, 1e-30);
  float enter = clamp(-lo * inv, 0.0, 1.0);       // where u reaches 0
  float leave = clamp((1.0 - lo) * inv, 0.0, 1.0);  // where u reaches 1
  float ramp = (leave - enter) * 0.5 * (clamp(lo, 0.0, 1.0) + clamp(hi, 0.0, 1.0)) + (1.0 - leave);
  return span > 0.0 ? ramp : clamp(lo, 0.0, 1.0);
}

// The part of the edge a -> b over the column 0 <= x <= 1, integrated in x, of its
// height limited to [0, 1]; the sign follows the edge's direction in x.
float edgeIntegral(vec2 a, vec2 b) {
  float x0 = clamp(a.x, 0.0, 1.0);
  float x1 = clamp(b.x, 0.0, 1.0);
  float dx = b.x - a.x;
  float invDx = dx != 0.0 ? 1.0 / dx : 0.0;
  float y0 = mix(a.y, b.y, clamp((x0 - a.x) * invDx, 0.0, 1.0));
  float y1 = mix(a.y, b.y, clamp((x1 - a.x) * invDx, 0.0, 1.0));
  return (x1 - x0) * meanClamped(y0, y1);
}

// Area of the quadrilateral (convex, either turn) inside the unit square at `low`: by
// Green's theorem, the sum of its edges' integrals of their heights within the square.
// Exactly 0 when their boxes are apart.
float overlapArea(vec2 c0, vec2 c1, vec2 c2, vec2 c3, vec2 low) {
  vec2 q0 = c0 - low, q1 = c1 - low, q2 = c2 - low, q3 = c3 - low;
  vec2 boxLow = min(min(q0, q1), min(q2, q3));
  vec2 boxHigh = max(max(q0, q1), max(q2, q3));
  bool apart = any(greaterThanEqual(boxLow, vec2(1.0))) || any(lessThanEqual(boxHigh, vec2(0.0)));
  float area = abs(edgeIntegral(q0, q1) + edgeIntegral(q1, q2) + edgeIntegral(q2, q3) + edgeIntegral(q3, q0));
  return apart ? 0.0 : area;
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

// A NaN or infinite site drops nothing, like a rejected one (finiteValue).
#include "finiteValue.glsl"

#version 450
// The Stretch node's pass: each color channel brought onto the unit scale by the
// frame's range ("inputLow", "inputScale": 0 and 1 for a frame already on it), then
// normalised by the mode's black and white points (their distance floored at 1e-6) and mapped by the mode's curve, MTF
// (stretchOp 0), asinh with an optional MTF after it (1) or the generalized hyperbolic
// stretch (2), into [0, 1]; alpha is copied. A value that is not a number maps to 0.
// The host's stretch::map is the reference, value for value.
#include "stretchCurves.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform writeonly image2D u_result;
layout(binding = 2) uniform Params {
  int stretchOp;
  float blackPoint;
  float midtone;
  float whitePoint;
  float asinhStretch;
  float asinhBlackPoint;
  float asinhWhitePoint;
  float asinhMidtone;
  float ghsBlackPoint;
  float ghsWhitePoint;
  float ghsLowProtect;
  float ghsSymmetry;
  float ghsHighProtect;
  float ghsD;
  int ghsBranch;
  float ghsB1;
  float ghsA2;
  float ghsB2;
  float ghsC2;
  float ghsD2;
  float ghsE2;
  float ghsA3;
  float ghsB3;
  float ghsC3;
  float ghsD3;
  float ghsE3;
  float ghsA4;
  float ghsB4;
  float ghsQ;
  float ghsQ0;
  float inputLow;
  float inputScale;
};

float response(float t) {
  if (isnan(t)) return 0.0;
  float y;
  if (stretchOp == 1) {
    y = min(asinhCurve(t, asinhStretch), 1.0);
    if (abs(asinhMidtone - 0.5) > 1e-6) y = mtfCurve(y, asinhMidtone);
  } else if (stretchOp == 2) {
    // The closed-form fields (A, C, D2, E2, A4) stay in the block for the host's
    // record; the evaluation needs only these.
    GhsCurve g = GhsCurve(ghsBranch, ghsD, ghsB1, ghsB2, ghsD3, ghsE3, ghsB4, ghsQ, ghsQ0,
                          ghsLowProtect, ghsSymmetry, ghsHighProtect);
    y = ghsApply(t, g);
  } else {
    y = mtfCurve(t, midtone);
  }
  return clamp(y, 0.0, 1.0);
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_result)))) return;
  float black = stretchOp == 1 ? asinhBlackPoint : (stretchOp == 2 ? ghsBlackPoint : blackPoint);
  float white = stretchOp == 1 ? asinhWhitePoint : (stretchOp == 2 ? ghsWhitePoint : whitePoint);
  float range = max(white - black, 1e-6);
  vec4 c = imageLoad(u_image, p);
  vec3 t = ((c.rgb - inputLow) * inputScale - black) / range;
  imageStore(u_result, p, vec4(response(t.r), response(t.g), response(t.b), c.a));
}

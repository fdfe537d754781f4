#version 450
// A quick display tone of a frame as it comes from the file: a mosaic ("isCfa" 1) is
// first interpolated bilinearly to color; every value is brought into [0, 1] by the
// frame's measured range ("inputLow", "inputScale": 0 and 1 for frames already in it);
// each channel loses its black point and takes its gain, so that all backgrounds meet
// at the same level; the midtones transfer function at "midtone" then lifts that level
// to 0.2. Alpha is 1; values that are not finite count as 0.
#include "luminance.glsl"
#include "stretchCurves.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_source;
layout(binding = 1, rgba32f) uniform writeonly image2D u_result;
layout(binding = 2) uniform Params {
  int isCfa;
  int phaseX;
  int phaseY;
  float blackR;
  float blackG;
  float blackB;
  float blackPoint;
  float midtone;
  float gainR;
  float gainG;
  float gainB;
  float inputLow;
  float inputScale;
};

float cfaSample(ivec2 q) { return finiteOrZero(imageLoad(u_source, q).r); }

#include "cfaBilinear.glsl"

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(u_result);
  if (any(greaterThanEqual(p, size))) return;
  vec3 rgb;
  if (isCfa != 0) {
    rgb = cfaBilinear(p, size, phaseX, phaseY);
  } else {
    vec3 c = imageLoad(u_source, p).rgb;
    rgb = vec3(finiteOrZero(c.r), finiteOrZero(c.g), finiteOrZero(c.b));
  }
  rgb = (rgb - inputLow) * inputScale;
  vec3 t = (rgb - vec3(blackR, blackG, blackB)) * vec3(gainR, gainG, gainB) / max(1.0 - blackPoint, 1e-6);
  imageStore(u_result, p, vec4(mtfCurve(t.r, midtone), mtfCurve(t.g, midtone), mtfCurve(t.b, midtone), 1.0));
}

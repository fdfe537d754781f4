#version 450
// Color adjustments of one pixel, in this order: green-cast removal (green pulled
// toward the smaller of itself and the mean of red and blue), white balance by
// temperature (red against blue) and tint (green against magenta), each a factor of
// up to half a stop, vibrance (saturation changed most where colors are muted) and
// saturation about the Rec. 709 luminance. A parameter at its neutral value leaves the
// pixel exactly as it was. Alpha passes through.
#include "luminance.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform writeonly image2D u_result;
layout(binding = 2) uniform Params {
  float green;       // [0, 1]
  float temp;        // [-1, 1], warmer above 0
  float tint;        // [-1, 1], magenta above 0
  float vibrance;    // [-1, 1]
  float saturation;  // [0, 10]
};

const float kBalanceStops = 0.5;

vec3 aboutLuma(vec3 c, float factor) {
  float luma = dot(c, kLumaWeights);
  return luma + (c - luma) * factor;
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(u_result);
  if (p.x >= size.x || p.y >= size.y) return;
  vec4 pixel = imageLoad(u_image, p);
  vec3 c = pixel.rgb;

  // Every step is computed and selected, so a neutral one keeps its input exactly.
  float neutralGreen = min(c.g, 0.5 * (c.r + c.b));
  c.g = green > 0.0 ? c.g + green * (neutralGreen - c.g) : c.g;
  c.r = temp != 0.0 ? c.r * exp2(kBalanceStops * temp) : c.r;
  c.b = temp != 0.0 ? c.b * exp2(-kBalanceStops * temp) : c.b;
  c.g = tint != 0.0 ? c.g * exp2(-kBalanceStops * tint) : c.g;
  float hi = max(c.r, max(c.g, c.b));
  float lo = min(c.r, min(c.g, c.b));
  float chroma = hi > 0.0 ? clamp((hi - lo) / hi, 0.0, 1.0) : 0.0;
  c = vibrance != 0.0 ? aboutLuma(c, 1.0 + vibrance * (1.0 - chroma)) : c;
  c = saturation != 1.0 ? aboutLuma(c, saturation) : c;

  imageStore(u_result, p, vec4(c, pixel.a));
}

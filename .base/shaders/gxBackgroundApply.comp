#version 450
// Takes the predicted background out of the image. Subtraction (correction 0) puts
// the sky back at the background's mean level; division (1) divides each channel by
// the background and scales it by the image's mean of that channel. A map
// value that is not a clearly positive number leaves that channel as it was: dividing
// by it would give infinities. Alpha is kept.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform readonly image2D u_map;
layout(binding = 2, rgba32f) uniform writeonly image2D u_out;
layout(binding = 3) uniform Params {
  int srcW;
  int srcH;
  int mapW;
  int mapH;
  int correction;
  float bgMean;
  float meanR;
  float meanG;
  float meanB;
};

#include "gxBackgroundMap.glsl"

const float kSmallestDivisor = 1e-6;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= srcW || p.y >= srcH) return;
  vec4 pixel = imageLoad(u_image, p);
  vec3 m = gxSampleMap(p, ivec2(srcW, srcH), ivec2(mapW, mapH));
  vec3 result;
  if (correction == 0) {
    result = pixel.rgb - m + bgMean;
  } else {
    vec3 mean = vec3(meanR, meanG, meanB);
    result = pixel.rgb / max(m, vec3(kSmallestDivisor)) * mean;
    bvec3 usable = greaterThan(m, vec3(kSmallestDivisor));
    for (int c = 0; c < 3; ++c) {
      if (!usable[c] || isnan(result[c]) || isinf(result[c])) result[c] = pixel[c];
    }
  }
  imageStore(u_out, p, vec4(result, pixel.a));
}

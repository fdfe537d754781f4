#version 450
// Color calibration of a linear image: the sky background is taken off each channel,
// the star light left is scaled by the channel's gain, and the background's geometric
// mean is put back, so the sky comes out neutral grey. Alpha is kept.

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform writeonly image2D u_result;
layout(binding = 2) uniform Params {
  vec3 gain;
  float backgroundGray;
  vec3 backgroundRgb;
};

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(u_result);
  if (p.x >= size.x || p.y >= size.y) return;
  vec4 v = imageLoad(u_image, p);
  imageStore(u_result, p, vec4((v.rgb - backgroundRgb) * gain + backgroundGray, v.a));
}

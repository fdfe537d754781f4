#version 450
// Tests: copies the red channel of an RGBA image into a one-channel image, the way
// analyzer tests get exact one-channel inputs from uploaded pixels.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, r32f) uniform writeonly image2D u_out;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_out)))) return;
  imageStore(u_out, p, vec4(imageLoad(u_image, p).r));
}

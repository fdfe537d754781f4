#version 450
// The per-pixel average of the red, green and blue channels, as one channel.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, r32f) uniform writeonly image2D u_out;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_out)))) return;
  vec4 c = imageLoad(u_image, p);
  imageStore(u_out, p, vec4((c.r + c.g + c.b) / 3.0));
}

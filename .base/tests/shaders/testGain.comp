#version 450
// One multiply per value, in place: the cheapest real pass.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform image2D img;
layout(binding = 1) uniform Params {
  float gain;
};

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(img)))) return;
  imageStore(img, p, imageLoad(img, p) * gain);
}

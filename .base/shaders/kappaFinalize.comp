#version 450
// Last kappa pass: the weighted mean of the kept samples. Where every sample was
// rejected the clipped mean of the second pass stands in; 0 only where no frame
// covers the pixel.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_sum;
layout(binding = 1, rgba32f) uniform readonly image2D u_clipped;
layout(binding = 2, rgba32f) uniform writeonly image2D u_result;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_result)))) return;
  vec4 sum = imageLoad(u_sum, p);
  vec4 clipped = imageLoad(u_clipped, p);
  vec3 value = sum.a > 0.0 ? sum.rgb / sum.a : (clipped.a > 0.0 ? clipped.rgb : vec3(0.0));
  imageStore(u_result, p, vec4(value, 1.0));
}

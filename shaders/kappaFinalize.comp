#version 450
// Last kappa pass: the weighted mean of the kept samples; 0 where none was kept.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_sum;
layout(binding = 1, rgba32f) uniform writeonly image2D u_result;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_result)))) return;
  vec4 sum = imageLoad(u_sum, p);
  imageStore(u_result, p, vec4(sum.a > 0.0 ? sum.rgb / sum.a : vec3(0.0), 1.0));
}

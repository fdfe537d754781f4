#version 450
// Last kappa pass: the weighted mean of the kept samples. Where every sample was
// rejected the clipped mean of the second pass stands in. A pixel no frame gave a
// finite sample holds 0, or NaN with emptyIsNaN (a master, whose hole must stay one).
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_sum;
layout(binding = 1, rgba32f) uniform readonly image2D u_clipped;
layout(binding = 2, rgba32f) uniform writeonly image2D u_result;
layout(binding = 3) uniform Params {
  int emptyIsNaN;
};

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_result)))) return;
  vec4 sum = imageLoad(u_sum, p);
  vec4 clipped = imageLoad(u_clipped, p);
  vec3 empty = vec3(emptyIsNaN != 0 ? uintBitsToFloat(0x7fc00000u) : 0.0);
  vec3 value = sum.a > 0.0 ? sum.rgb / sum.a : (clipped.a > 0.0 ? clipped.rgb : empty);
  imageStore(u_result, p, vec4(value, 1.0));
}

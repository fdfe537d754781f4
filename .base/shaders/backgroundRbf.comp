#version 450
// The fitted background surface on the lattice the full-size surface is interpolated
// from: lattice point (i, j) sits at grid coordinate latticeStep * (i - 1, j - 1), in
// the units of the node coordinates (4 pixels). Each channel is its constant plus the
// weighted thin-plate kernel phi(r^2) = 0.5 r^2 ln(r^2) (0 for r^2 <= 1e-5) of the
// distance to every node, summed with compensation, since the terms are large and of
// both signs.
layout(local_size_x = 16, local_size_y = 16) in;

layout(std430, binding = 0) readonly buffer SamplesRg { vec4 nodes[]; } u_samples_rg;  // x, y, weight red, weight green
layout(std430, binding = 1) readonly buffer SamplesB { vec4 nodes[]; } u_samples_b;    // weight blue, 0, 0, 0
layout(binding = 2, rgba32f) uniform writeonly image2D u_out;
layout(binding = 3) uniform Params {
  vec3 offsetRgb;
  int sampleCount;
  int latticeStep;
};

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_out)))) return;
  vec2 at = vec2((p - 1) * latticeStep);
  vec3 sum = vec3(0.0);
  vec3 carry = vec3(0.0);
  for (int j = 0; j < sampleCount; ++j) {
    vec4 node = u_samples_rg.nodes[j];
    vec2 d = at - node.xy;
    float r2 = dot(d, d);
    float phi = r2 > 1e-5 ? 0.5 * r2 * log(r2) : 0.0;
    precise vec3 term = phi * vec3(node.z, node.w, u_samples_b.nodes[j].x) - carry;
    precise vec3 next = sum + term;
    carry = (next - sum) - term;
    sum = next;
  }
  imageStore(u_out, p, vec4(offsetRgb + sum, 1.0));
}

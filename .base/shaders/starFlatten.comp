#version 450
// The luminance with its sky flattened: the smoothed mesh, interpolated bilinearly
// between cell centres (and extended linearly past the outer ones), is taken away and
// the mesh's mean level added back. Gradients, vignetting and nebulosity no longer
// lift part of the frame over the detection level or widen the noise.
#include "luminance.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, r32f) uniform readonly image2D u_luma;
layout(binding = 1, r32f) uniform readonly image2D u_mesh;
layout(std430, binding = 2) readonly buffer Level { float level; } u_level;
layout(binding = 3, r32f) uniform writeonly image2D u_out;
layout(binding = 4) uniform Params {
  int width;
  int height;
  vec2 cellsPerPixel;  // cells / size, per axis
};

void main() {
  float level = u_level.level;
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= width || p.y >= height) return;
  ivec2 cells = imageSize(u_mesh);
  // Position in cell units, 0 at the first cell's centre.
  vec2 u = (vec2(p) + 0.5) * cellsPerPixel - 0.5;
  ivec2 c0 = clamp(ivec2(floor(u)), ivec2(0), max(cells - 2, ivec2(0)));
  ivec2 c1 = min(c0 + 1, cells - 1);
  vec2 t = u - vec2(c0);
  float top = mix(imageLoad(u_mesh, c0).r, imageLoad(u_mesh, ivec2(c1.x, c0.y)).r, t.x);
  float bottom = mix(imageLoad(u_mesh, ivec2(c0.x, c1.y)).r, imageLoad(u_mesh, c1).r, t.x);
  float sky = mix(top, bottom, t.y);
  imageStore(u_out, p, vec4(finiteOrZero(imageLoad(u_luma, p).r - sky + level)));
}

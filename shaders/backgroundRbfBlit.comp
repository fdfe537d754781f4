#version 450
// Scales the low-resolution background surface (pixel (i, j) at full-resolution pixel
// (4i, 4j)) to full size: bilinear between its pixels, continued linearly past the
// last ones.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform writeonly image2D u_out;

const float kGridScale = 4.0;

// The two neighbours along one axis and the position between them.
void axis(float u, int size, out int i0, out int i1, out float t) {
  i0 = clamp(int(floor(u)), 0, max(size - 2, 0));
  i1 = min(i0 + 1, size - 1);
  t = i1 == i0 ? 0.0 : u - float(i0);
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_out)))) return;
  ivec2 low = imageSize(u_image);
  vec2 u = vec2(p) / kGridScale;
  int x0, x1, y0, y1;
  float tx, ty;
  axis(u.x, low.x, x0, x1, tx);
  axis(u.y, low.y, y0, y1, ty);
  vec4 top = mix(imageLoad(u_image, ivec2(x0, y0)), imageLoad(u_image, ivec2(x1, y0)), tx);
  vec4 bottom = mix(imageLoad(u_image, ivec2(x0, y1)), imageLoad(u_image, ivec2(x1, y1)), tx);
  imageStore(u_out, p, mix(top, bottom, ty));
}

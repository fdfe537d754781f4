#version 450
// Interpolates the full-size background surface from its lattice (lattice point
// (i, j) at pixel pixelStep * (i - 1, j - 1), so every pixel lies between the second
// and the second-to-last points): Catmull-Rom bicubic over the four by four points
// around the pixel.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform writeonly image2D u_out;
layout(binding = 2) uniform Params {
  int pixelStep;
};

// The weights of the points at offsets -1, 0, 1 and 2 for a position t in [0, 1).
vec4 catmullRom(float t) {
  float t2 = t * t;
  float t3 = t2 * t;
  return vec4(-0.5 * t3 + t2 - 0.5 * t, 1.5 * t3 - 2.5 * t2 + 1.0, -1.5 * t3 + 2.0 * t2 + 0.5 * t,
              0.5 * t3 - 0.5 * t2);
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_out)))) return;
  // The point at or before the pixel: float arithmetic, exact at these sizes (an
  // integer division by a variable would run lane by lane).
  float spacing = float(pixelStep);
  vec2 before = floor((vec2(p) + 0.5) / spacing);
  ivec2 cell = ivec2(before) + 1;
  vec2 t = (vec2(p) - before * spacing) / spacing;
  vec4 wx = catmullRom(t.x);
  vec4 wy = catmullRom(t.y);
  vec4 sum = vec4(0.0);
  for (int j = 0; j < 4; ++j) {
    vec4 row = wx.x * imageLoad(u_image, cell + ivec2(-1, j - 1)) + wx.y * imageLoad(u_image, cell + ivec2(0, j - 1)) +
               wx.z * imageLoad(u_image, cell + ivec2(1, j - 1)) + wx.w * imageLoad(u_image, cell + ivec2(2, j - 1));
    sum += wy[j] * row;
  }
  imageStore(u_out, p, vec4(sum.rgb, 1.0));
}

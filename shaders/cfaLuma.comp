#version 450
// Luminance of a raw Bayer mosaic at full resolution: red, green and blue are each
// interpolated bilinearly from their own photosites in the 3 x 3 neighbourhood and
// weighted as "luma" weighs them. The mosaic value is read from red; the red
// photosite sits at (phaseX, phaseY) of every 2 x 2 cell. Edges mirror without
// repeating the edge pixel, which keeps the colour of every mirrored photosite.
#include "luminance.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_raw;
layout(binding = 1, r32f) uniform writeonly image2D u_luma;
layout(binding = 2) uniform Params {
  int phaseX;
  int phaseY;
};

int mirror(int i, int n) {
  if (i < 0) i = -i;
  if (i >= n) i = 2 * (n - 1) - i;
  return clamp(i, 0, n - 1);
}

// 0 red, 1 green, 2 blue.
int colourAt(ivec2 q) {
  int cx = (q.x - phaseX) & 1;
  int cy = (q.y - phaseY) & 1;
  return cx == cy ? 2 * cx : 1;
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(u_luma);
  if (p.x >= size.x || p.y >= size.y) return;
  vec3 sum = vec3(0.0);
  vec3 weight = vec3(0.0);
  for (int j = -1; j <= 1; ++j) {
    for (int i = -1; i <= 1; ++i) {
      ivec2 q = ivec2(mirror(p.x + i, size.x), mirror(p.y + j, size.y));
      int c = colourAt(q);
      // Red and blue: the tent [1 2 1] in both directions. Green, on its quincunx
      // grid: the pixel itself or its four direct neighbours.
      float w = c == 1 ? (i == 0 && j == 0 ? 4.0 : (i == 0 || j == 0 ? 1.0 : 0.0))
                       : float((2 - abs(i)) * (2 - abs(j)));
      float v = finiteOrZero(imageLoad(u_raw, q).r);
      sum[c] += w * v;
      weight[c] += w;
    }
  }
  // Tiny images may lack a colour in the neighbourhood: it takes the mean of the others.
  float total = (sum.r + sum.g + sum.b) / max(weight.r + weight.g + weight.b, 1.0);
  vec3 rgb = vec3(weight.r > 0.0 ? sum.r / weight.r : total,
                  weight.g > 0.0 ? sum.g / weight.g : total,
                  weight.b > 0.0 ? sum.b / weight.b : total);
  imageStore(u_luma, p, vec4(finiteOrZero(dot(rgb, kLumaWeights))));
}

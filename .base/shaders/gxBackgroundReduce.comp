#version 450
// Per-cell sums for the background correction's levels: one invocation per cell of
// cell x cell pixels adds the image's color (non-finite as 0) into rgb and the
// predicted background's three channels at each pixel into alpha.
//
// The background is the map read bilinearly (gxBackgroundMap.glsl), which is
// separable: a pixel row's sum over the cell's columns depends only on the map rows
// it falls between. So the map's part is summed a map row at a time, once per map row
// the cell's pixel rows meet, not sampled at every pixel.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform readonly image2D u_map;
layout(binding = 2, rgba32f) uniform writeonly image2D u_sums;
layout(binding = 3) uniform Params {
  int srcW;
  int srcH;
  int cell;
  int mapW;
  int mapH;
};

bool finite3(vec3 c) { return !any(isnan(c)) && !any(isinf(c)); }

// Where pixel p of an axis of n pixels reads a map axis of m samples: the lower
// sample, the upper one and the upper one's weight (as gxSampleMap).
void mapSpan(int p, int n, int m, out int a, out int b, out float f) {
  float at = clamp((float(p) + 0.5) * float(m) / float(n) - 0.5, 0.0, float(m - 1));
  a = int(floor(at));
  b = min(a + 1, m - 1);
  f = at - float(a);
}

// The map's three channels summed along map row j over pixel columns [x0, x1).
float mapRowSum(int j, int x0, int x1) {
  float sum = 0.0;
  for (int x = x0; x < x1; ++x) {
    int a, b;
    float f;
    mapSpan(x, srcW, mapW, a, b, f);
    vec3 m = mix(imageLoad(u_map, ivec2(a, j)).rgb, imageLoad(u_map, ivec2(b, j)).rgb, f);
    sum += m.r + m.g + m.b;
  }
  return sum;
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_sums)))) return;
  ivec2 from = p * cell;
  ivec2 to = min(from + cell, ivec2(srcW, srcH));
  vec3 color = vec3(0.0);
  for (int y = from.y; y < to.y; ++y) {
    for (int x = from.x; x < to.x; ++x) {
      vec3 c = imageLoad(u_image, ivec2(x, y)).rgb;
      color += finite3(c) ? c : vec3(0.0);
    }
  }
  float background = 0.0;
  int rowA = -1, rowB = -1;
  float sumA = 0.0, sumB = 0.0;
  for (int y = from.y; y < to.y; ++y) {
    int a, b;
    float f;
    mapSpan(y, srcH, mapH, a, b, f);
    if (a != rowA) {
      // Rows only move down: the old upper row is often the new lower one.
      sumA = a == rowB ? sumB : mapRowSum(a, from.x, to.x);
      rowA = a;
      rowB = -1;
    }
    if (b != rowB) {
      sumB = b == rowA ? sumA : mapRowSum(b, from.x, to.x);
      rowB = b;
    }
    background += mix(sumA, sumB, f);
  }
  imageStore(u_sums, p, vec4(color, background));
}

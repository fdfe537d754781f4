#version 450
// Peaks of the smoothed luminance above the detection level: a pixel is a peak when
// no pixel within `radius` (Chebyshev distance) beats it, a tie going to the lower
// row-major index. Two peaks are therefore more than `radius` apart, so a grid of
// (radius + 1)-pixel cells holds at most one peak per cell. Each peak goes into its
// cell's record (the host has marked every cell empty), so where it lies, not when
// its invocation ran, decides its place: later passes see the same list every run.
// Peaks are counted in u_counter.
#include "starCommon.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, r32f) uniform readonly image2D u_image;
layout(std430, binding = 1) buffer Counter { uint count; } u_counter;
layout(std430, binding = 2) writeonly buffer Peaks { StarCandidate cells[]; } u_peaks;
layout(std430, binding = 3) readonly buffer Stats { vec4 quartiles; } u_stats;
layout(binding = 4) uniform Params {
  int radius;
  int width;
  int height;
  int border;
  int peakCap;
  float thresholdSigma;
};

bool beaten(ivec2 p, float v, ivec2 q) {
  if (q.x < 0 || q.y < 0 || q.x >= width || q.y >= height) return false;
  float w = imageLoad(u_image, q).r;
  return w > v || (w == v && (q.y < p.y || (q.y == p.y && q.x < p.x)));
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  int b = max(border, 0);
  if (p.x < b || p.y < b || p.x >= width - b || p.y >= height - b) return;
  float v = imageLoad(u_image, p).r;
  if (!(v > starDetectionLevel(u_stats.quartiles, thresholdSigma))) return;
  // Ring by ring from the inside: most pixels above the level lose to a neighbour at once.
  int r = max(radius, 0);
  for (int d = 1; d <= r; ++d) {
    for (int i = -d; i < d; ++i) {
      if (beaten(p, v, p + ivec2(i, -d)) || beaten(p, v, p + ivec2(d, i)) ||
          beaten(p, v, p + ivec2(-i, d)) || beaten(p, v, p + ivec2(-d, -i))) {
        return;
      }
    }
  }
  atomicAdd(u_counter.count, 1u);
  uint cell = starCellIndex(p, r, width);
  if (cell < uint(max(peakCap, 0))) u_peaks.cells[cell].packedXY = starPackXY(p);
}

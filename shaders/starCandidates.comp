#version 450
// One candidate per peak that looks like a star: enough lit neighbours in the
// luminance (hot pixels and cosmic rays stand alone), and a smoothed peak that rises
// above its local background by the detection margin. From the peak, eight walks
// down the smoothed image measure how far the star reaches: each stops where the
// light has fallen to `density` of the peak's height, where it starts to rise again
// (a valley before the next star) or at `maxBoxRadius`. The median of the walks'
// ends is the local background; the walks also give the half-maximum radius (the
// first guess of the star's size) and the fit radius. A star whose brightest pixel
// reaches `saturationThreshold` with a flat top (three neighbours within
// `saturationRange` of it) is saturated: its flat pixels are left out of the fit,
// and of several peaks on one plateau only the best one is kept.
//
// One invocation per peak cell, in the cells' order: the candidate replaces the peak
// in its cell's record, and a peak that is no star leaves its cell empty. Candidates
// are counted in u_counter and in their brightness bins (u_bins, cleared by the
// host); "starCandidateOrder" lists the brightest of them.
#include "starCommon.glsl"

layout(local_size_x = 256) in;

layout(binding = 0, r32f) uniform readonly image2D u_smooth;
layout(binding = 1, r32f) uniform readonly image2D u_mono;
layout(std430, binding = 2) buffer Counter { uint count; } u_counter;
layout(std430, binding = 3) buffer Peaks { StarCandidate cells[]; } u_peaks;
layout(std430, binding = 4) readonly buffer Stats { vec4 quartiles; } u_stats;
layout(binding = 5) uniform Params {
  int width;
  int height;
  int border;
  float thresholdSigma;
  int minNeighbors;
  int cellCount;
  float density;
  int maxBoxRadius;
  float saturationThreshold;
  float saturationRange;
};
layout(std430, binding = 6) buffer Bins { uint counts[]; } u_bins;

// A neighbour is lit this many noise sigmas above the median.
const float kLitSigma = 2.0;

bool inImage(ivec2 q) {
  return q.x >= 0 && q.y >= 0 && q.x < width && q.y < height;
}

float smoothAt(ivec2 q) {
  return imageLoad(u_smooth, q).r;
}

bool insideReach(vec2 d, float reach[8]) {
  return d == vec2(0.0) || length(d) <= reach[starOctant(d)] + 0.5;
}

// The candidate at p, or false when the peak there is no star.
bool candidate(ivec2 p, out StarCandidate c) {
  if (p.x < border || p.y < border || p.x >= width - border || p.y >= height - border) return false;
  float median = u_stats.quartiles.y;
  float noise = starNoise(u_stats.quartiles);

  float top = imageLoad(u_mono, p).r;
  int lit = 0;
  for (int k = 0; k < 8; ++k) {
    ivec2 q = p + kStarDirections[k];
    if (!inImage(q)) continue;
    float v = imageLoad(u_mono, q).r;
    if (v > median + kLitSigma * noise) ++lit;
    top = max(top, v);
  }
  if (lit < minNeighbors) return false;
  int flatCount = 0;
  for (int k = 0; k < 8; ++k) {
    ivec2 q = p + kStarDirections[k];
    if (inImage(q) && imageLoad(u_mono, q).r >= top * (1.0 - saturationRange)) ++flatCount;
  }
  bool saturated = top >= saturationThreshold && flatCount >= 3;

  float peak = smoothAt(p);
  float rise = peak - median;
  float limit = float(max(maxBoxRadius, 1));
  float reach[8];
  float ends[8];
  float halfReach[8];
  float farthest = 0.0;
  for (int k = 0; k < 8; ++k) {
    ivec2 dir = kStarDirections[k];
    float stepLength = dir.x != 0 && dir.y != 0 ? 1.41421356 : 1.0;
    float current = peak;
    float halfAt = -1.0;
    int steps = 0;
    while (true) {
      ivec2 q = p + dir * (steps + 1);
      if (!inImage(q) || float(steps + 1) * stepLength > limit) break;
      float v = smoothAt(q);
      if (v > current) break;
      ++steps;
      current = v;
      if (halfAt < 0.0 && v - median <= 0.5 * rise) halfAt = float(steps) * stepLength;
      if (v - median <= density * rise) break;
    }
    reach[k] = float(steps) * stepLength;
    ends[k] = current;
    halfReach[k] = halfAt < 0.0 ? reach[k] : halfAt;
    farthest = max(farthest, reach[k]);
  }
  // Medians of eight: sort both lists.
  for (int i = 1; i < 8; ++i) {
    for (int j = i; j > 0 && ends[j - 1] > ends[j]; --j) {
      float t = ends[j];
      ends[j] = ends[j - 1];
      ends[j - 1] = t;
    }
    for (int j = i; j > 0 && halfReach[j - 1] > halfReach[j]; --j) {
      float t = halfReach[j];
      halfReach[j] = halfReach[j - 1];
      halfReach[j - 1] = t;
    }
  }
  float background = 0.5 * (ends[3] + ends[4]);
  float halfRadius = 0.5 * (halfReach[3] + halfReach[4]);
  // The detection margin above the local background, not only above the frame's median.
  if (!(peak - background > thresholdSigma * noise)) return false;

  int box = min(max(int(ceil(farthest)), 3), max(maxBoxRadius, 1));
  if (saturated) {
    for (int y = max(p.y - box, 0); y <= min(p.y + box, height - 1); ++y) {
      for (int x = max(p.x - box, 0); x <= min(p.x + box, width - 1); ++x) {
        ivec2 q = ivec2(x, y);
        if (q == p || !insideReach(vec2(q - p), reach)) continue;
        float v = smoothAt(q);
        if (v > peak || (v == peak && (y < p.y || (y == p.y && x < p.x)))) return false;
      }
    }
  }

  c.packedXY = starPackXY(p);
  c.flags = (saturated ? kStarSaturated : 0u) | (starBrightnessBin(peak - background, noise) << 16);
  c.background = background;
  c.clipLevel = saturated ? top * (1.0 - saturationRange) : uintBitsToFloat(0x7f800000u);
  c.sigma0 = max(halfRadius / 1.17741 * 0.8, 0.7);
  c.fitRadius = min(float(box), max(3.0, 3.0 * halfRadius + 1.0));
  c.reach[0] = 0u;
  c.reach[1] = 0u;
  for (int k = 0; k < 8; ++k) {
    uint code = uint(round(255.0 * clamp(reach[k] / c.fitRadius, 0.0, 1.0)));
    c.reach[k >> 2] |= code << (8 * (k & 3));
  }
  return true;
}

void main() {
  uint index = gl_GlobalInvocationID.x;
  if (index >= uint(max(cellCount, 0))) return;
  uint packedXY = u_peaks.cells[index].packedXY;
  if (packedXY == kStarNoPeak) return;
  StarCandidate c;
  if (candidate(ivec2(int(packedXY & 0xffffu), int(packedXY >> 16)), c)) {
    u_peaks.cells[index] = c;
    atomicAdd(u_counter.count, 1u);
    atomicAdd(u_bins.counts[starCandidateBin(c)], 1u);
  } else {
    u_peaks.cells[index].packedXY = kStarNoPeak;
  }
}

#version 450
// Per-work-group minimum, maximum and count of the finite values of an image; the
// groups walk the pixels with a grid stride, so any group count covers the image.
#include "histogramCommon.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, r32f) uniform readonly image2D u_input;

struct GroupRecord {
  float minimum;
  float maximum;
  uint reserved0;
  uint reserved1;
  uint count;
};
layout(std430, binding = 1) writeonly buffer Groups { GroupRecord records[]; } u_groups;

shared float sMin[kGroupSize];
shared float sMax[kGroupSize];
shared uint sCount[kGroupSize];

void main() {
  uint lid = gl_LocalInvocationIndex;
  ivec2 size = imageSize(u_input);
  uint width = uint(size.x);
  uint pixels = width * uint(size.y);
  uint stride = gl_NumWorkGroups.x * kGroupSize;

  float lo = histogramInfinity();
  float hi = -histogramInfinity();
  uint count = 0u;
  uint first = gl_WorkGroupID.x * kGroupSize + lid;
  GridWalk walk = gridWalk(first, stride, width);
  for (uint i = first; i < pixels; i += stride, gridStep(walk)) {
    float v = imageLoad(u_input, walk.at).r;
    if (!histogramFinite(v)) continue;
    lo = min(lo, v);
    hi = max(hi, v);
    ++count;
  }
  sMin[lid] = lo;
  sMax[lid] = hi;
  sCount[lid] = count;
  barrier();
  for (uint s = kGroupSize / 2u; s > 0u; s >>= 1u) {
    if (lid < s) {
      sMin[lid] = min(sMin[lid], sMin[lid + s]);
      sMax[lid] = max(sMax[lid], sMax[lid + s]);
      sCount[lid] += sCount[lid + s];
    }
    barrier();
  }
  if (lid == 0u) {
    u_groups.records[gl_WorkGroupID.x] = GroupRecord(sMin[0], sMax[0], 0u, 0u, sCount[0]);
  }
}

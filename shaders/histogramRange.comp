#version 450
// Quartile chain, step 2: reduces the per-group records to the image's range.
#include "histogramCommon.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

struct GroupRecord {
  float minimum;
  float maximum;
  uint reserved0;
  uint reserved1;
  uint count;
};
layout(std430, binding = 0) readonly buffer Groups { GroupRecord records[]; } u_groups;
layout(std430, binding = 1) writeonly buffer Range {
  float minimum;
  float maximum;
  float invRange;  // 0 for a range of one value
  uint count;      // finite values; 0 leaves the rest of the chain idle
} u_range;
layout(binding = 2) uniform Params { int groupCount; };

shared float sMin[kGroupSize];
shared float sMax[kGroupSize];
shared uint sCount[kGroupSize];

void main() {
  uint lid = gl_LocalInvocationIndex;
  float lo = histogramInfinity();
  float hi = -histogramInfinity();
  uint count = 0u;
  for (uint i = lid; i < uint(groupCount); i += kGroupSize) {
    GroupRecord r = u_groups.records[i];
    if (r.count == 0u) continue;
    lo = min(lo, r.minimum);
    hi = max(hi, r.maximum);
    count += r.count;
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
    bool any = sCount[0] != 0u;
    float span = any ? sMax[0] - sMin[0] : 0.0;
    u_range.minimum = any ? sMin[0] : 0.0;
    u_range.maximum = any ? sMax[0] : 0.0;
    u_range.invRange = span > 1e-20 ? 1.0 / span : 0.0;
    u_range.count = sCount[0];
  }
}

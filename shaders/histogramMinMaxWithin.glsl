// The body of the bounded minimum-maximum passes: per-work-group minimum, maximum and
// count of the finite values inside [lowest, highest], the records histogramMinMax
// writes, so that the extremes of a frame's values can be taken without the few that
// lie far beyond the rest.
//
// The group records are "u_groups" at binding 1; the including shader declares the
// image, the uniforms "lowest" and "highest" and, before the include:
//   ivec2 sampledSize();          the image's size
//   float sampleAt(ivec2 p);      the value at a pixel
//   bool keptAt(ivec2 p);         whether the rest of the pixel (its channels) lies
//                                 inside too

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
  ivec2 size = sampledSize();
  uint width = uint(size.x);
  uint pixels = width * uint(size.y);
  uint stride = gl_NumWorkGroups.x * kGroupSize;

  float lo = histogramInfinity();
  float hi = -histogramInfinity();
  uint count = 0u;
  uint first = gl_WorkGroupID.x * kGroupSize + lid;
  GridWalk walk = gridWalk(first, stride, width);
  for (uint i = first; i < pixels; i += stride, gridStep(walk)) {
    float v = sampleAt(walk.at);
    bool inside = histogramFinite(v) && v >= lowest && v <= highest && keptAt(walk.at);
    lo = inside ? min(lo, v) : lo;
    hi = inside ? max(hi, v) : hi;
    count += inside ? 1u : 0u;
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

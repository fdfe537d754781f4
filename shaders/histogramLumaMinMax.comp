#version 450
// The minimum-maximum pass of histogramMinMax over the luminance of a color image,
// taken as the "luma" pass takes it (Rec. 709 weights, a non-finite result as 0), so
// that a caller needing only the extremes of the luminance makes no luma image. Each
// record also holds the extremes of the finite red, green and blue samples, so that a
// spike in one channel, which moves the luminance far less, is seen too.
#include "histogramCommon.glsl"
#include "luminance.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;

struct GroupRecord {
  float minimum;
  float maximum;
  float channelMinimum;
  float channelMaximum;
  uint count;
};
layout(std430, binding = 1) writeonly buffer Groups { GroupRecord records[]; } u_groups;

shared float sMin[kGroupSize];
shared float sMax[kGroupSize];
shared float sChannelMin[kGroupSize];
shared float sChannelMax[kGroupSize];
shared uint sCount[kGroupSize];

void main() {
  uint lid = gl_LocalInvocationIndex;
  ivec2 size = imageSize(u_image);
  uint width = uint(size.x);
  uint pixels = width * uint(size.y);
  uint stride = gl_NumWorkGroups.x * kGroupSize;

  float lo = histogramInfinity();
  float hi = -histogramInfinity();
  float channelLo = histogramInfinity();
  float channelHi = -histogramInfinity();
  uint count = 0u;
  uint first = gl_WorkGroupID.x * kGroupSize + lid;
  GridWalk walk = gridWalk(first, stride, width);
  for (uint i = first; i < pixels; i += stride, gridStep(walk)) {
    vec3 rgb = imageLoad(u_image, walk.at).rgb;
    // Every luminance is finite once its non-finite values are 0.
    float v = finiteOrZero(dot(rgb, kLumaWeights));
    lo = min(lo, v);
    hi = max(hi, v);
    for (int c = 0; c < 3; ++c) {
      bool finite = histogramFinite(rgb[c]);
      channelLo = finite ? min(channelLo, rgb[c]) : channelLo;
      channelHi = finite ? max(channelHi, rgb[c]) : channelHi;
    }
    ++count;
  }
  sMin[lid] = lo;
  sMax[lid] = hi;
  sChannelMin[lid] = channelLo;
  sChannelMax[lid] = channelHi;
  sCount[lid] = count;
  barrier();
  for (uint s = kGroupSize / 2u; s > 0u; s >>= 1u) {
    if (lid < s) {
      sMin[lid] = min(sMin[lid], sMin[lid + s]);
      sMax[lid] = max(sMax[lid], sMax[lid + s]);
      sChannelMin[lid] = min(sChannelMin[lid], sChannelMin[lid + s]);
      sChannelMax[lid] = max(sChannelMax[lid], sChannelMax[lid + s]);
      sCount[lid] += sCount[lid + s];
    }
    barrier();
  }
  if (lid == 0u) {
    u_groups.records[gl_WorkGroupID.x] = GroupRecord(sMin[0], sMax[0], sChannelMin[0], sChannelMax[0], sCount[0]);
  }
}

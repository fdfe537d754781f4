#version 450
// Counts the red, green and blue values of an image into 256 bins each (u_hist: red,
// then green, then blue). A value v (sRGB-encoded first when `encode` is set) falls
// into bin floor(v * 256), values at or below 0 into bin 0 and at or above 1 into bin
// 255; non-finite values are not counted. The groups share the pixels by stride, so
// any number of groups counts every pixel; each group counts into shared memory and
// then adds its non-empty bins.

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(std430, binding = 1) buffer Hist { uint counts[768]; } u_hist;
layout(binding = 2) uniform Params {
  int encode;
};

const uint kGroupSize = 256u;
const uint kBins = 256u;

shared uint localCounts[3u * kBins];

float srgbEncode(float v) {
  v = clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 0.41666666) - 0.055;
}

void count(uint channel, float v) {
  if (isnan(v) || isinf(v)) return;
  if (encode != 0) v = srgbEncode(v);
  uint bin = min(uint(clamp(v, 0.0, 1.0) * float(kBins)), kBins - 1u);
  atomicAdd(localCounts[channel * kBins + bin], 1u);
}

void main() {
  uint lid = gl_LocalInvocationIndex;
  for (uint i = lid; i < 3u * kBins; i += kGroupSize) localCounts[i] = 0u;
  barrier();

  ivec2 size = imageSize(u_image);
  uint width = uint(size.x);
  uint pixels = width * uint(size.y);
  uint stride = gl_NumWorkGroups.x * kGroupSize;
  for (uint i = gl_WorkGroupID.x * kGroupSize + lid; i < pixels; i += stride) {
    vec4 px = imageLoad(u_image, ivec2(i % width, i / width));
    count(0u, px.r);
    count(1u, px.g);
    count(2u, px.b);
  }
  barrier();
  for (uint i = lid; i < 3u * kBins; i += kGroupSize) {
    if (localCounts[i] != 0u) atomicAdd(u_hist.counts[i], localCounts[i]);
  }
}

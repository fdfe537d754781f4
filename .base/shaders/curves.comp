#version 450
// Tone curves from a 512 x 1 lookup image whose four components are the master, red,
// green and blue curves, texel i holding each curve at the value i / 511. Each color
// channel goes through the master curve and then its own, interpolating between
// neighbouring texels. The lookup already maps values as the curves do, so nothing
// else is applied: an identity lookup leaves the pixel as it was. Values below 0 (and
// infinities) read the first or last texel, so no pixel indexes outside the lookup;
// a NaN channel stays NaN. Alpha passes through.

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform readonly image2D u_lut;
layout(binding = 2, rgba32f) uniform writeonly image2D u_result;

const int kLutLast = 511;

// Curve `curve` (0 master, 1 red, 2 green, 3 blue) at v.
float lookup(float v, int curve) {
  float t = v > 0.0 ? min(v, 1.0) * float(kLutLast) : 0.0;
  int i = min(int(t), kLutLast - 1);
  float f = t - float(i);
  float a = imageLoad(u_lut, ivec2(i, 0))[curve];
  float b = imageLoad(u_lut, ivec2(i + 1, 0))[curve];
  return a + (b - a) * f;
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(u_result);
  if (p.x >= size.x || p.y >= size.y) return;
  vec4 pixel = imageLoad(u_image, p);
  for (int c = 0; c < 3; ++c) {
    float v = pixel[c];
    pixel[c] = isnan(v) ? v : lookup(lookup(v, 0), c + 1);
  }
  imageStore(u_result, p, pixel);
}

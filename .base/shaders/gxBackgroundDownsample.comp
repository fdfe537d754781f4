#version 450
// Reduces the image to the small map the background model sees: each map sample is
// the mean of the finite pixels of its box of the image (at least one pixel, so an
// image smaller than the map repeats its pixels). Alpha is 1.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform writeonly image2D u_out;
layout(binding = 2) uniform Params {
  int srcW;
  int srcH;
  int dstW;
  int dstH;
};

bool finite3(vec3 c) { return !any(isnan(c)) && !any(isinf(c)); }

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= dstW || p.y >= dstH) return;
  ivec2 from = p * ivec2(srcW, srcH) / ivec2(dstW, dstH);
  ivec2 to = max((p + 1) * ivec2(srcW, srcH) / ivec2(dstW, dstH), from + 1);
  to = min(to, ivec2(srcW, srcH));
  vec3 sum = vec3(0.0);
  float count = 0.0;
  for (int y = from.y; y < to.y; ++y) {
    for (int x = from.x; x < to.x; ++x) {
      vec3 c = imageLoad(u_image, ivec2(x, y)).rgb;
      if (finite3(c)) {
        sum += c;
        count += 1.0;
      }
    }
  }
  imageStore(u_out, p, vec4(count > 0.0 ? sum / count : vec3(0.0), 1.0));
}

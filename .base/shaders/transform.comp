#version 450
// Flip, rotation about the centre and crop in one pass. Output pixel p comes from the
// source position the host's mapping gives: for quarter 0 and 2 an exact pixel (the
// identity or the half turn, after the flips, from the crop origin), for any other
// angle a bilinear sample at the rotated, cover-zoomed position, with the edge pixels
// continued outward. Positions are 0-based pixel centres.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform writeonly image2D u_result;
layout(binding = 2) uniform Params {
  int srcW;
  int srcH;
  int originX;
  int originY;
  int flipH;
  int flipV;
  int quarter;
  float angle;
  float cover;
};

vec4 texel(int x, int y) { return imageLoad(u_image, ivec2(clamp(x, 0, srcW - 1), clamp(y, 0, srcH - 1))); }

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_result)))) return;

  if (quarter >= 0) {
    ivec2 start = ivec2(flipH != 0 ? srcW - 1 - originX : originX, flipV != 0 ? srcH - 1 - originY : originY);
    ivec2 step = ivec2(flipH != 0 ? -1 : 1, flipV != 0 ? -1 : 1);
    if (quarter == 2) {
      start = ivec2(srcW - 1, srcH - 1) - start;
      step = -step;
    }
    imageStore(u_result, p, texel(start.x + step.x * p.x, start.y + step.y * p.y));
    return;
  }

  float u = float(p.x + originX);
  float v = float(p.y + originY);
  if (flipH != 0) u = float(srcW - 1) - u;
  if (flipV != 0) v = float(srcH - 1) - v;
  float halfW = float(srcW) / 2.0;
  float halfH = float(srcH) / 2.0;
  float mx = u + 0.5 - halfW;
  float my = v + 0.5 - halfH;
  float k = cover > 0.0 ? cover : 1.0;
  float c = cos(angle);
  float s = sin(angle);
  float sx = halfW + (mx * c + my * s) / k - 0.5;
  float sy = halfH + (my * c - mx * s) / k - 0.5;

  int x0 = int(floor(sx));
  int y0 = int(floor(sy));
  float tx = sx - float(x0);
  float ty = sy - float(y0);
  vec4 top = mix(texel(x0, y0), texel(x0 + 1, y0), tx);
  vec4 bottom = mix(texel(x0, y0 + 1), texel(x0 + 1, y0 + 1), tx);
  imageStore(u_result, p, mix(top, bottom, ty));
}

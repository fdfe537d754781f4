#version 450
// Calibrates a raw light frame in place: the dark is subtracted one to one and the
// result divided by the flat normalised by its level in the pixel's channel (the Bayer
// color of a mosaic pixel, else each color channel), the divisor kept above
// epsilonValue. A mosaic holds its value in red, green and blue alike.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform image2D u_image;
layout(binding = 1, rgba32f) uniform readonly image2D u_dark;
layout(binding = 2, rgba32f) uniform readonly image2D u_flat;
layout(binding = 3) uniform Params {
  int useDark;
  int useFlat;
  int cfa;
  int phaseX;
  int phaseY;
  vec3 flatMean;
  float epsilonValue;
};

float calibrated(float light, float dark, float flatValue, float level) {
  float value = useDark != 0 ? light - dark : light;
  if (useFlat != 0) value /= max(flatValue / level, epsilonValue);
  return value;
}

void main() {
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(u_image);
  if (pixel.x >= size.x || pixel.y >= size.y) return;
  vec4 light = imageLoad(u_image, pixel);
  vec4 dark = useDark != 0 ? imageLoad(u_dark, pixel) : vec4(0.0);
  vec4 flatPixel = useFlat != 0 ? imageLoad(u_flat, pixel) : vec4(1.0);
  if (cfa != 0) {
    // Red where both coordinates share the red photosite's parity, blue where
    // neither does, green elsewhere.
    bool redColumn = ((pixel.x + phaseX) & 1) == 0;
    bool redRow = ((pixel.y + phaseY) & 1) == 0;
    float level = redColumn && redRow ? flatMean.x : (!redColumn && !redRow ? flatMean.z : flatMean.y);
    float v = calibrated(light.r, dark.r, flatPixel.r, level);
    imageStore(u_image, pixel, vec4(v, v, v, light.a));
  } else {
    imageStore(u_image, pixel, vec4(calibrated(light.r, dark.r, flatPixel.r, flatMean.x),
                                    calibrated(light.g, dark.g, flatPixel.g, flatMean.y),
                                    calibrated(light.b, dark.b, flatPixel.b, flatMean.z), light.a));
  }
}

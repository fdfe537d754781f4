#version 450
// Calibrates a raw light frame in place: the dark is subtracted one to one and the
// result divided by the flat normalised by its level in the pixel's channel (the Bayer
// color of a mosaic pixel, else each color channel). A mosaic holds its value in red,
// green and blue alike.
// Where the dark is not finite, or the flat has no light (flatLight.glsl), the pixel
// has no data and becomes NaN, which registration and the integrators leave out as
// they leave out a rejected sample; divided by such a flat it would be a bright value.
#extension GL_GOOGLE_include_directive : require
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
  float lightShare;
};

#include "flatLight.glsl"

float calibrated(float light, float dark, float flatValue, float level) {
  float value = useDark != 0 ? light - dark : light;
  bool usable = useDark == 0 || finiteValue(dark);
  if (useFlat != 0) {
    usable = usable && hasLight(flatValue, level);
    value /= flatValue / level;
  }
  return usable ? value : nanValue();
}

void main() {
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(u_image);
  if (pixel.x >= size.x || pixel.y >= size.y) return;
  vec4 light = imageLoad(u_image, pixel);
  vec4 dark = useDark != 0 ? imageLoad(u_dark, pixel) : vec4(0.0);
  vec4 flatPixel = useFlat != 0 ? imageLoad(u_flat, pixel) : vec4(1.0);
  if (cfa != 0) {
    float v = calibrated(light.r, dark.r, flatPixel.r, flatMean[bayerColor(pixel, phaseX, phaseY)]);
    imageStore(u_image, pixel, vec4(v, v, v, light.a));
  } else {
    imageStore(u_image, pixel, vec4(calibrated(light.r, dark.r, flatPixel.r, flatMean.x),
                                    calibrated(light.g, dark.g, flatPixel.g, flatMean.y),
                                    calibrated(light.b, dark.b, flatPixel.b, flatMean.z), light.a));
  }
}

#version 450
// The displayed image, opaque: each color value held to [0, 1] (non-finite as 0) and,
// with `srgb`, encoded with the sRGB transfer function, since the 8-bit drawable does
// no encoding of its own. A single-channel image (`mono`) shows its value as grey.
layout(binding = 0) uniform sampler2D u_image;
layout(binding = 1) uniform Params {
  int srgb;
  int mono;
};
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;

float shown(float v) {
  v = isnan(v) || isinf(v) ? 0.0 : clamp(v, 0.0, 1.0);
  if (srgb == 0) return v;
  return v <= 0.0031308 ? v * 12.92 : 1.055 * pow(v, 1.0 / 2.4) - 0.055;
}

void main() {
  vec3 c = texture(u_image, uv).rgb;
  if (mono != 0) c = c.rrr;
  outColor = vec4(shown(c.r), shown(c.g), shown(c.b), 1.0);
}

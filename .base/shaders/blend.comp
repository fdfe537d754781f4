#version 450
// Two images of one size combined pixel by pixel by `mode`: 0 add, 1 screen,
// 2 multiply, 3 lighten, 4 darken, 5 difference (any other value adds). The color
// channels are blended; alpha is the base's.

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_base;
layout(binding = 1, rgba32f) uniform readonly image2D u_overlay;
layout(binding = 2, rgba32f) uniform writeonly image2D u_result;
layout(binding = 3) uniform Params {
  int mode;
};

vec3 blend(vec3 b, vec3 o) {
  switch (mode) {
    case 1: return b + o - b * o;  // 1 - (1 - b)(1 - o)
    case 2: return b * o;
    case 3: return max(b, o);
    case 4: return min(b, o);
    case 5: return abs(b - o);
    default: return b + o;
  }
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(u_result);
  if (p.x >= size.x || p.y >= size.y) return;
  vec4 base = imageLoad(u_base, p);
  vec4 overlay = imageLoad(u_overlay, p);
  imageStore(u_result, p, vec4(blend(base.rgb, overlay.rgb), base.a));
}

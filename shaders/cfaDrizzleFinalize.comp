#version 450
// Last drizzle pass: the clipped sum over its weight per color into the result rows
// of the strip. With fillMissing, a color that received no weight takes the mean of
// that color over the weighted neighbours of the 3 x 3 block, or of the 5 x 5 block
// where those have none and these lie around it; a pixel left without one of its colors
// even so (in or at the edge of a region no frame gives data, as a calibration hole) is
// uncovered as a whole, 0, not a pixel of the other colors.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_sum;
layout(binding = 1, rgba32f) uniform readonly image2D u_weight;
layout(binding = 2, rgba32f) uniform writeonly image2D u_result;
layout(binding = 3) uniform Params {
  int fillMissing;
  int originY;
  int rows;
};

void main() {
  ivec2 local = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = ivec2(imageSize(u_sum).x, rows);
  if (local.x >= size.x || local.y >= rows) return;
  vec3 w = imageLoad(u_weight, local).rgb;
  vec3 s = imageLoad(u_sum, local).rgb;
  vec3 value = vec3(0.0);
  bool lacking = false;
  for (int c = 0; c < 3; ++c) {
    if (w[c] > 0.0) {
      value[c] = s[c] / w[c];
    } else if (fillMissing != 0) {
      float total = 0.0;
      float count = 0.0;
      // The ring of the 3 x 3 block, and where it has none, of the 5 x 5 block: frames
      // without data at a photosite (a dead one) leave its color to the next ones of
      // that color, two pixels away. Those must lie around the pixel (their mean offset
      // within a pixel): on one side only, at a hole's edge, they tell little of it.
      vec2 offsets = vec2(0.0);
      for (int r = 1; r <= 2 && count == 0.0; ++r) {
        for (int dy = -r; dy <= r; ++dy) {
          for (int dx = -r; dx <= r; ++dx) {
            ivec2 q = local + ivec2(dx, dy);
            if (max(abs(dx), abs(dy)) != r || any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, size))) continue;
            float qw = imageLoad(u_weight, q)[c];
            if (qw > 0.0) {
              total += imageLoad(u_sum, q)[c] / qw;
              count += 1.0;
              offsets += vec2(dx, dy);
            }
          }
        }
        if (r == 2 && length(offsets) > count) count = 0.0;
      }
      value[c] = count > 0.0 ? total / count : 0.0;
      lacking = lacking || count == 0.0;
    }
  }
  imageStore(u_result, local + ivec2(0, originY), vec4(lacking ? vec3(0.0) : value, 1.0));
}

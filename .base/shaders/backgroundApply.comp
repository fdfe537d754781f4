#version 450
// Takes the fitted background surface out of the image and puts the sky back at its
// mean level per channel. backgroundMean is the sum of the three channels averaged
// over the accepted samples, so one channel's level is a third of it. Alpha is kept.
layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_image;
layout(binding = 1, rgba32f) uniform readonly image2D u_background;
layout(binding = 2, rgba32f) uniform writeonly image2D u_result;
layout(binding = 3) uniform Params {
  float backgroundMean;
};

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_result)))) return;
  vec4 pixel = imageLoad(u_image, p);
  vec3 surface = imageLoad(u_background, p).rgb;
  imageStore(u_result, p, vec4(pixel.rgb - surface + backgroundMean / 3.0, pixel.a));
}

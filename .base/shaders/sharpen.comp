#version 450
// One scale of the multi-scale detail boost (a trous): smooths u_source with a
// binomial kernel of `taps` taps (3: 1 2 1, 5: 1 4 6 4 1) spread 2^step pixels apart,
// writes the smoothed image to u_low, and adds `boost` times the detail of this scale
// (source minus smoothed) to u_result's color. The smoothing is formed from the
// neighbours' differences to the centre, so a flat area has exactly zero detail and
// keeps its value at any boost. Non-finite neighbours add nothing; edge pixels repeat
// beyond the image.

layout(local_size_x = 16, local_size_y = 16) in;

layout(binding = 0, rgba32f) uniform readonly image2D u_source;
layout(binding = 1, rgba32f) uniform image2D u_low;
layout(binding = 2, rgba32f) uniform image2D u_result;
layout(binding = 3) uniform Params {
  int step;
  int taps;
  float boost;
};

const float kWeights5[5] = float[](0.0625, 0.25, 0.375, 0.25, 0.0625);

bvec4 finite4(vec4 v) { return not(bvec4(uvec4(isnan(v)) | uvec4(isinf(v)))); }

// One neighbour's weighted difference to the centre; nothing when it is not finite.
vec4 tap(ivec2 at, vec4 centre, float weight) {
  vec4 d = imageLoad(u_source, at) - centre;
  return weight * mix(vec4(0.0), d, finite4(d));
}

// Both kernels as five taps: 1 2 1 is 0 1 2 1 0. One constant-bound loop for both runs
// faster here than a loop per kernel chosen by `taps`.
const float kWeights3As5[5] = float[](0.0, 0.25, 0.5, 0.25, 0.0);

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(u_result);
  if (p.x >= size.x || p.y >= size.y) return;

  bool narrow = taps <= 3;
  int spacing = 1 << clamp(step, 0, 15);
  ivec2 last = size - 1;
  vec4 centre = imageLoad(u_source, p);
  vec4 sum = vec4(0.0);
  for (int j = 0; j < 5; ++j) {
    int y = clamp(p.y + (j - 2) * spacing, 0, last.y);
    float wy = narrow ? kWeights3As5[j] : kWeights5[j];
    for (int i = 0; i < 5; ++i) {
      int x = clamp(p.x + (i - 2) * spacing, 0, last.x);
      sum += tap(ivec2(x, y), centre, wy * (narrow ? kWeights3As5[i] : kWeights5[i]));
    }
  }
  imageStore(u_low, p, centre + sum);
  if (boost != 0.0) {
    vec4 result = imageLoad(u_result, p);
    result.rgb -= boost * sum.rgb;
    imageStore(u_result, p, result);
  }
}

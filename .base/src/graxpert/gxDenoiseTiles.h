#pragma once
// The host side of the GraXpert denoise pass: the image is cut into overlapping
// 256 x 256 tiles of robustly normalised values, each tile goes through the model,
// and the tiles are blended back with linear feathering over their 32-pixel overlaps;
// a strength mixes the result with the input. Stateless; any thread.
#include <atomic>
#include <vector>

#include "graxpert/gxModelCall.h"

namespace kelvo {

inline constexpr int kGxDenoiseTile = 256;
inline constexpr int kGxDenoiseStride = 224;

// The tile start positions along an axis of length n: stride 224, the last tile
// ending at the far edge; the single origin 0 for n <= 256.
void tileOrigins(int n, std::vector<int>& origins);

// The feathering weight at offset t (0 ... 255) of a tile starting at `origin` on an
// axis of length `size`: ramps up over the first 32 offsets after an earlier tile and
// down over the last 32 before a later one.
float gxFeatherWeight(int t, int origin, int size);

struct GxDenoiseReport {
  int tiles = 0;
  float median[3] = {0, 0, 0};
  float mad[3] = {0, 0, 0};
};

// Denoises an RGBA image in place (width x height x 4 floats; alpha untouched). The
// model sees {1, 256, 256, 3} and must return as many floats ("GraXpert denoise
// returned an unexpected tensor"). Strength 0 or less runs no model. The cancel flag
// is tested before every tile ("cancelled").
GxDenoiseReport gxDenoise(std::vector<float>& rgba, int width, int height, float strength,
                          const GxModelCall& model, const std::atomic<bool>& cancel, const GxProgress& progress);

}  // namespace kelvo

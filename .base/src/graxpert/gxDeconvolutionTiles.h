#pragma once
// The host side of the GraXpert deconvolution pass: each color channel is cut into
// 512 x 512 tiles at a stride of 448, taken to a normalised logarithmic scale, run
// through the model beside a {3, 2} "params" tensor, and only each tile's central
// 448 x 448 is written back, so tiles never blend. Stateless; any thread.
#include <atomic>
#include <vector>

#include "graxpert/gxModelCall.h"

namespace kelvo {

inline constexpr int kGxDeconvolutionTile = 512;
inline constexpr int kGxDeconvolutionStride = 448;

// What the model is told: the blur width derived from the stars' FWHM and the
// strength, both as the model expects them for the object or the stars variant.
struct GxDeconvolutionParams {
  float sigma = 0;
  float strength = 0;
};
GxDeconvolutionParams gxDeconvolutionParams(bool stars, float strength, float fwhm);
// The {3, 2} tensor: (sigma, strength) once per channel.
std::vector<float> gxParamsTensor(const GxDeconvolutionParams& params);

// The image position that tile position p reads along an axis of length n cut into
// k tiles.
int gxTileSource(int p, int n, int k);

// Deconvolves an RGBA image in place (width x height x 4 floats; alpha untouched). The
// model sees {3, 1, 512, 512} and must return as many floats ("GraXpert deconvolution
// returned an unexpected tensor"). Every tile reads the input as it was, so a tile's
// margins never hold a neighbour's result. The cancel flag is tested before every
// tile ("cancelled"). Returns the tile count.
int gxDeconvolve(std::vector<float>& rgba, int width, int height, const GxModelCall& model,
                 const std::atomic<bool>& cancel, const GxProgress& progress);

}  // namespace kelvo

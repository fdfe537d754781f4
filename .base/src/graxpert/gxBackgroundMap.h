#pragma once
// The host steps of the GraXpert background extraction between the GPU downsample and
// the GPU apply: the 240 x 240 color map is padded to the model's 256 x 256 by edge
// replication, normalised by its robust statistics, run through the model, brought
// back to image values, smoothed, cropped and smoothed once more. Maps are RGB,
// row by row, channel fastest. Stateless; any thread.
#include <array>
#include <vector>

#include "graxpert/gxModelCall.h"
#include "graxpert/gxStatistics.h"

namespace kelvo {

inline constexpr int kGxMapSide = 240;
inline constexpr int kGxPaddedSide = 256;
inline constexpr int kGxMapPad = (kGxPaddedSide - kGxMapSide) / 2;
inline constexpr float kGxBackgroundScale = 0.04f;
inline constexpr float kGxMapBlur = 3;

// The R, G and B of a 240 x 240 RGBA map, padded to 256 x 256 x 3 by repeating the
// edge samples.
std::vector<float> gxPadMap(const std::vector<float>& rgbaMap);
// The central 240 x 240 of a padded map.
std::vector<float> gxCropMap(const std::vector<float>& padded);
// (v - median) / mad * 0.04 per channel, clamped to [-1, 1].
void gxNormaliseMap(std::vector<float>& map, const std::array<GxChannelStats, 3>& stats);
// u / 0.04 * mad + median per channel; a non-finite u counts as 0.
void gxDenormaliseMap(std::vector<float>& map, const std::array<GxChannelStats, 3>& stats);

// Separable Gaussian on a side x side RGB map, in place: round(4 sigma) taps made odd,
// radius at most 64, edges mirrored without repeating the edge sample. Fewer than 3
// taps, or a sigma that is not a positive number, leave the map alone.
void blurMap(std::vector<float>& map, int side, float sigma);
// The tap count blurMap uses for sigma (0 when it does not blur).
int blurMapTaps(float sigma);

// The predicted background of a 240 x 240 RGBA map (the downsampled image): pads,
// normalises, runs the model on {1, 256, 256, 3}, denormalises, blurs with
// smoothing x 20 when smoothing > 0, crops, blurs with 3. Returns the 240 x 240 map as
// RGBA with alpha 1, and the statistics in `stats`. Throws "GraXpert background
// returned an unexpected tensor" when the model's output has another size.
std::vector<float> gxPredictBackground(const std::vector<float>& rgbaMap, float smoothing, const GxModelCall& model,
                                       std::array<GxChannelStats, 3>& stats);

}  // namespace kelvo

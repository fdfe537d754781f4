#pragma once
// Robust per-channel statistics of the GraXpert host steps: the median and the median
// absolute deviation, with the deviation kept away from 0 so that normalising by it
// never divides by nothing. Stateless; any thread.
#include <array>
#include <vector>

namespace kelvo {

class ThreadPool;

struct GxChannelStats {
  float median = 0;
  float mad = 1;
};

inline constexpr float kGxMadFloor = 1e-8f;

// Median (mean of the two middle values for an even count) and the median of the
// absolute deviations from it, at least kGxMadFloor. Reorders and overwrites the list.
GxChannelStats gxMedianMad(std::vector<float>& values);

// The three color channels of an interleaved image of `channels` values per pixel
// (3 or 4), sampled at every `step`th column of every `step`th row; non-finite
// samples count as 0. With a pool the three channels are worked out side by side.
std::array<GxChannelStats, 3> gxChannelStatistics(const std::vector<float>& pixels, int width, int height,
                                                  int channels, int step, ThreadPool* pool = nullptr);

}  // namespace kelvo

/*
 * Computes each color channel's median and floored MAD from a strided sample of the interleaved
 * pixels; gxMedianMad reuses one buffer for both medians, and gxChannelStatistics runs it once per
 * channel, either in turn or on a pool.
 */
#include "graxpert/gxStatistics.h"

#include <algorithm>
#include <cmath>

#include "analyzers/median.h"
#include "common/threadPool.h"

namespace kelvo {

GxChannelStats gxMedianMad(std::vector<float>& values) {
  GxChannelStats stats;
  stats.median = median_inplace(values);
  for (float& v : values) v = std::fabs(v - stats.median);
  // E.g. {1, 2, 6}: median 2, deviations {1, 0, 4}, MAD 1; a constant channel gives MAD 0, which
  // is lifted to kGxMadFloor.
  stats.mad = std::max(median_inplace(values), kGxMadFloor);
  return stats;
}

std::array<GxChannelStats, 3> gxChannelStatistics(const std::vector<float>& pixels, int width, int height,
                                                  int channels, int step, ThreadPool* pool) {
  std::array<GxChannelStats, 3> result;
  const auto channel = [&](size_t c) {
    std::vector<float> samples;
    samples.reserve(static_cast<size_t>((width + step - 1) / step) * ((height + step - 1) / step));
    for (int y = 0; y < height; y += step) {
      const float* row = pixels.data() + static_cast<size_t>(y) * width * channels;
      for (int x = 0; x < width; x += step) {
        const float v = row[static_cast<size_t>(x) * channels + c];
        samples.push_back(std::isfinite(v) ? v : 0.0f);
      }
    }
    // Each channel call writes only its own slot of result, so the pool's tasks share nothing
    // writable.
    result[c] = gxMedianMad(samples);
  };
  if (pool) {
    pool->run(3, channel);
  } else {
    for (size_t c = 0; c < 3; ++c) channel(c);
  }
  return result;
}

}  // namespace kelvo

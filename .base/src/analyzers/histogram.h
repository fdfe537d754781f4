#pragma once
// Histogram: the counts of an image's values in bins over a value range, as the GPU
// histogram reads them back. Bin i begins at the fraction i / (N - 1) of the range
// (N bins, so the range's top value has the last bin to itself). A plain value; any
// thread.
#include <cstdint>
#include <vector>

namespace kelvo {

struct Histogram {
  static constexpr uint32_t kBins = 1024;

  float min = 0;
  float max = 0;
  std::vector<uint32_t> bins;  // kBins counts when filled; empty when nothing was measured

  // Where rank g = floor(p x total), held to [0, total - 1], falls: the bin and the
  // counts of the bins before it. False when there are no counts.
  struct Rank {
    uint64_t rank = 0;
    uint64_t before = 0;
    uint32_t bin = 0;
  };
  bool findRank(double p, Rank& found) const;

  uint64_t total() const;

  // The value at cumulative fraction p as a fraction of the range, interpolated
  // inside its bin and held to [0, 1]: 0 for p <= 0 or no counts, 1 for p >= 1.
  float percentile(float p) const;
};

}  // namespace kelvo

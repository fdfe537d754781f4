/*
 * Answers percentile queries on bin counts: total sums the bins, findRank walks them to the bin
 * holding a cumulative rank, and percentile turns that bin and the rank's place inside it into a
 * fraction of the range.
 */
#include "analyzers/histogram.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

uint64_t Histogram::total() const {
  uint64_t sum = 0;
  for (const uint32_t count : bins) sum += count;
  return sum;
}

bool Histogram::findRank(double p, Rank& found) const {
  const uint64_t all = total();
  if (all == 0) return false;
  // For example, a total of 10 and p = 0.5 give rank 5; with bins {3, 4, 3}, bin 1 holds ranks 3
  // to 6, so before is 3.
  const double scaled = std::floor(p * static_cast<double>(all));
  const uint64_t rank = scaled <= 0 ? 0 : std::min(static_cast<uint64_t>(scaled), all - 1);
  uint64_t before = 0;
  for (size_t i = 0; i < bins.size(); ++i) {
    if (bins[i] == 0) continue;
    if (rank < before + bins[i]) {
      found = {rank, before, static_cast<uint32_t>(i)};
      return true;
    }
    before += bins[i];
  }
  return false;
}

float Histogram::percentile(float p) const {
  if (p <= 0 || bins.empty()) return 0;
  if (p >= 1) return 1;
  Rank at;
  if (!findRank(p, at)) return 0;
  const double steps = bins.size() > 1 ? static_cast<double>(bins.size() - 1) : 1.0;
  // The rank's place inside its bin: in the example, (5 - 3) / 4 = 0.5, so with 3 bins the result
  // is (1 + 0.5) / 2 = 0.75.
  const double within = static_cast<double>(at.rank - at.before) / bins[at.bin];
  // The last bin holds only the range's top value: interpolating inside it would
  // run past the maximum.
  return static_cast<float>(std::clamp((at.bin + within) / steps, 0.0, 1.0));
}

}  // namespace kelvo

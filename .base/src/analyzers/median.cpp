/*
 * Computes medians by partial selection with nth_element instead of a full sort.
 */
#include "analyzers/median.h"

#include <algorithm>

namespace kelvo {

float median_inplace(std::vector<float>& values) {
  if (values.empty()) return 0;
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  const float upper = values[middle];
  if (values.size() % 2) return upper;
  // Every element before middle is no greater than it, so their largest is the lower middle value:
  // {4,1,3,2} gives 2 and 3, median 2.5.
  const float lower = *std::max_element(values.begin(), values.begin() + middle);
  return static_cast<float>((static_cast<double>(lower) + upper) / 2);
}

float medianOf(std::vector<float> values) { return median_inplace(values); }

}  // namespace kelvo

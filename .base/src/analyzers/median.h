#pragma once
// The median of host-side lists, for the background analyzers, the stacker and the
// photometric color solution. Stateless; any thread.
#include <vector>

namespace kelvo {

// The middle value, or the mean of the two middle values for an even count; 0 for none.
// Reorders the list.
float median_inplace(std::vector<float>& values);

// The same on a copy of the list.
float medianOf(std::vector<float> values);

}  // namespace kelvo

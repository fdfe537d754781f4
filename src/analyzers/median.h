#pragma once
// The median the background analyzers take of their host-side lists. Stateless; any
// thread.
#include <vector>

namespace kelvo {

// The middle value, or the mean of the two middle values for an even count; 0 for none.
float medianOf(std::vector<float> values);

}  // namespace kelvo

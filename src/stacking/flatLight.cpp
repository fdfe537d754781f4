#include "stacking/flatLight.h"

#include <algorithm>

namespace kelvo {

float flatLightLevel(std::vector<float>& values) {
  const auto positive = std::partition(values.begin(), values.end(), [](float v) { return !(v > 0); });
  const long count = values.end() - positive;
  if (count == 0) return 0;
  // The median of the values above the share of a level only rises with the level, so
  // from any start the levels move one way to where they hold. Starting at the bright
  // end finds the light of an image circle that fills a tenth of the frame, however
  // many darker values there are.
  const auto bright = positive + count * 9 / 10;
  std::nth_element(positive, bright, values.end());
  float level = *bright;
  for (;;) {
    const float floor = kFlatLightShare * level;
    const auto lit = std::partition(positive, values.end(), [floor](float v) { return !(v > floor); });
    const auto middle = lit + (values.end() - lit) / 2;
    std::nth_element(lit, middle, values.end());
    if (*middle == level) return level;
    level = *middle;
  }
}

}  // namespace kelvo

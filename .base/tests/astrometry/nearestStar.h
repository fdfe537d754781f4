#pragma once
// The star detection tests' look-up of a detected star by where it should be.
#include <cmath>
#include <vector>

#include "astrometry/star.h"

namespace kelvo::test {

// The star nearest to (x, y), or null when none is within `within` pixels.
inline const Star* nearestStar(const std::vector<Star>& stars, double x, double y, double within) {
  const Star* best = nullptr;
  for (const Star& s : stars) {
    const double distance = std::hypot(s.x - x, s.y - y);
    if (distance <= within) {
      within = distance;
      best = &s;
    }
  }
  return best;
}

}  // namespace kelvo::test

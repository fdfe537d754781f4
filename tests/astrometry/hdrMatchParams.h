#pragma once
// The star-matching settings of the HDR compose node, which the matching tests use.
#include "astrometry/globalStarMatch.h"

namespace kelvo::test {

inline global_star_match::Params hdrMatchParams() {
  global_star_match::Params p;
  p.brightest = 20;
  p.widerBrightest = 70;
  p.triangleTolerance = 0.002f;
  p.scaleMin = 0.9f;
  p.scaleMax = 1.1f;
  p.mutualRadius = 8;
  p.ransacThreshold = 3;
  p.minInliers = 10;
  p.minInlierRatio = 0.3f;
  return p;
}

}  // namespace kelvo::test

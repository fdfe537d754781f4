#pragma once
// The host arithmetic of the HDR compose node: the brightness statistic of an
// exposure's stars, the order in which exposures become base and donors, and a
// donor's brightness scale from its matched stars. Free functions; any thread.
#include <vector>

#include "astrometry/globalStarMatch.h"
#include "astrometry/star.h"

namespace kelvo {

// The lower quartile (element n / 4 ascending) of the fluxes that are finite and above
// 1e-5, when there are at least 4 of them; else 0.
float hdrStarLevel(const std::vector<Star>& stars);

// What decides which input is the base.
struct HdrInputKey {
  int input = 0;                    // input index
  float luminanceBackground = 0;    // 0.2126 r + 0.7152 g + 0.0722 b of its background
  float starLevel = 0;              // hdrStarLevel of its stars
};

// The inputs' indices, base first, then the donors: by luminance background
// descending when the backgrounds differ clearly (the largest above 1.2 times the
// smallest and above 1e-4), else by star level descending; equal keys keep the lower
// input first.
std::vector<int> hdrInputOrder(const std::vector<HdrInputKey>& inputs);

// How a donor's stars are matched to the base's: exposures of one field, taken
// moments apart, differ by little more than a shift.
global_star_match::Params hdrMatchParams();

// The donor's brightness factor: the median base / donor flux ratio of the matched
// pairs (donor index, base index) whose fluxes exceed 1e-5 with a finite ratio in
// [0.05, 50], leaving out the brightest quarter of the base's stars once there are 6
// or more. Throws error_t "HDR: not enough star pairs for scale (%d)" below 4 pairs.
float exposureScale(const std::vector<Star>& donor, const std::vector<Star>& base,
                    const global_star_match::Result& match);

}  // namespace kelvo

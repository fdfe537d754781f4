/*
 * Reduces the detector's stars to one FWHM, dropping non-positive and non-finite widths before
 * taking the median, so a list with no usable star yields 0.
 */
#include "graxpert/gxFwhm.h"

#include <cmath>

#include "analyzers/median.h"
#include "astrometry/star.h"
#include "astrometry/starDetector.h"

namespace kelvo {

float medianStarFwhm(const std::vector<Star>& stars) {
  std::vector<float> widths;
  widths.reserve(stars.size());
  for (const Star& star : stars)
    if (star.fwhm > 0 && std::isfinite(star.fwhm)) widths.push_back(star.fwhm);
  return median_inplace(widths);
}

float measureStarFwhm(StarDetector& detector, Image& image) { return medianStarFwhm(detector.extract(image).stars); }

}  // namespace kelvo

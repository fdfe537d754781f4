/*
 * Returns the FWHM of a single star extraction run on the image.
 */
#include "graxpert/gxFwhm.h"

#include "astrometry/starDetector.h"

namespace kelvo {

float measureStarFwhm(StarDetector& detector, Image& image) { return detector.extract(image).fwhm; }

}  // namespace kelvo

#pragma once
// The stars' FWHM that the GraXpert deconvolution is told: the median wide-axis FWHM
// of the stars the detector finds. Stateless; the detector's thread (the GPU thread).
#include <vector>

namespace kelvo {

class Image;
class StarDetector;
struct Star;

// The median of the positive, finite wide-axis FWHMs (the mean of the two middle
// values for an even count); 0 when there is none.
float medianStarFwhm(const std::vector<Star>& stars);

// Detects the stars of the image and returns their median FWHM (0 without stars).
// Throws the detector's failures.
float measureStarFwhm(StarDetector& detector, Image& image);

}  // namespace kelvo

#pragma once
// The stars' FWHM that the GraXpert deconvolution is told: the frame's FWHM as the
// star detector measures it. Stateless; the detector's thread (the GPU thread).

namespace kelvo {

class Image;
class StarDetector;

// Detects the stars of the image and returns the frame's FWHM (StarDetection::fwhm,
// 0 without stars). Throws the detector's failures.
float measureStarFwhm(StarDetector& detector, Image& image);

}  // namespace kelvo

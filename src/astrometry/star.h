#pragma once
// Star: one detected star, a plain record kept in vectors; StarDetection: what one
// detection returns. Plain values; any thread.
//
// Positions use the pixel convention of WCSModel: FITS 1-based coordinates of the
// image as held in memory (top row first). The centre of the top-left pixel is
// (1, 1), x grows to the right and y downward, and an image of width w and height h
// spans 0.5 to w + 0.5 and 0.5 to h + 0.5. A star's x, y can therefore be compared
// directly with WCSModel::skyToPixelDeg of the frame's (top-down) WCS.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kelvo {

struct Star {
  float x = 0, y = 0;       // centre, in the pixel convention above
  float flux = 0;           // brightness; larger is brighter
  float rankNumerator = 0;  // rankNumerator / flux ranks the stars, smaller first
  float fwhmMinor = 0;      // pixels, along the narrow axis
  float fwhm = 0;           // pixels, along the wide axis; roundness = fwhmMinor / fwhm
  float fitExtra = 0;       // passed through from the fit, not read by the detector

  // Photometry, written by the color calibration's measurement; zero after detection.
  float apertureFlux[3] = {};          // R, G, B
  float channelPhotometry[2][3] = {};  // two further triples, R, G, B in each
  float photometry[4] = {};
  float photometryExtra = 0;
  uint8_t photometryStatus = 0;  // 0 to 4; 4 = not measured
  bool photometryValid = false;
  bool saturated = false;
};

// The ranking key of a star, smaller ranks higher: rankNumerator / flux, or +infinity
// when either is not finite or the flux is not above 1e-6.
inline float rankKey(const Star& star) {
  if (!std::isfinite(star.rankNumerator) || !std::isfinite(star.flux) || star.flux <= 1e-6f) {
    return std::numeric_limits<float>::infinity();
  }
  return star.rankNumerator / star.flux;
}

// The flux for ordering by brightness: a NaN flux sorts below every other one, which
// keeps the order strict.
inline float orderFlux(const Star& star) {
  return std::isnan(star.flux) ? -std::numeric_limits<float>::infinity() : star.flux;
}

struct StarDetection {
  bool ok = false;          // at least one star kept
  uint32_t candidates = 0;  // fit records read
  float sigma = 0;          // blur sigma used
  float noise = 0;          // robust noise sigma of the luminance
  float thresholdSigma = 0;
  float threshold = 0;      // median + thresholdSigma * noise
  // The frame's FWHM, pixels: that of its isolated, unsaturated single stars
  // (frameFwhm), else the median of the stars kept; 0 without stars.
  float fwhm = 0;
  std::vector<Star> stars;  // best first, at most the detector's maximum
};

}  // namespace kelvo

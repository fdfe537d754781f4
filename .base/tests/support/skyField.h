#pragma once
// Renders a synthetic sky into an image through a TAN world coordinate system, for
// the plate solver's tests and benchmarks: each star within the frame becomes a
// Gaussian star whose brightness follows its magnitude, over a flat background with
// noise. Rows are top first, as a frame holds them; so is the WCS.
#include <cstdint>
#include <string>
#include <vector>

#include "../astrometry/syntheticStars.h"
#include "astrometry/wcsModel.h"
#include "syntheticSky.h"

namespace kelvo::test {

// A TAN model centred on the image: north up and east left at rotation 0 (in memory
// rows), turned by rotationDeg; mirrored flips the image's x axis.
WCSModel tanWcs(double raDeg, double decDeg, double arcsecPerPixel, double rotationDeg,
                bool mirrored, int width, int height);

// Values in camera units (ADU) as a 16-bit sensor records them.
struct FieldLook {
  double sigma = 1.2;         // star Gaussian, pixels
  double amplitude13 = 200;   // peak of a magnitude 13 star
  float background = 1000, noise = 20;
  uint32_t seed = 1;
};

struct SkyField {
  int width = 0, height = 0;
  std::vector<float> rgba;          // width x height x 4
  std::vector<TrueStar> truth;      // FITS 1-based positions of the top-first rows
  std::vector<double> truthMag;     // magnitude of each truth star
  // The luminance (the mean of red, green and blue) of each pixel.
  std::vector<float> luminance() const;
};

SkyField renderSkyField(const std::vector<SkyStar>& sky, const WCSModel& wcs,
                        const FieldLook& look = {});

// The field as a 32-bit float FITS file of three planes, without astrometry cards.
void writeSkyFieldFits(const std::string& path, const SkyField& field);

}  // namespace kelvo::test

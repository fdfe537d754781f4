#pragma once
// Writes RGBA float images as three-plane 32-bit float FITS files with their sky
// and exposure data, under path + ".tmp" that then replaces path.
// No shared state; runs on the caller's thread.
#include <string>
#include <vector>

#include "astrometry/frameAstrometry.h"

namespace kelvo {

// Called with the fraction done (0 to 1) and the caller's pointer.
using FitsProgress = void (*)(float fraction, void* user);

// pixels: width x height RGBA floats, rows top to bottom (alpha is dropped). The
// WCS is that of the top-down rows; it is written flipped for FITS's bottom-up rows.
// Creates missing parent folders. Throws error_t "invalid FITS pixels",
// "failed to write FITS %s", "failed to finish FITS %s" or "failed to replace FITS %s";
// a failure leaves the file at path untouched.
void writeFits(const std::string& path, int width, int height, const std::vector<float>& pixels,
               const FrameAstrometry& astrometry, FitsProgress progress, void* user);

}  // namespace kelvo

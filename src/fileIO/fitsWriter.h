#pragma once
// Writes float images as 32-bit float FITS files, three color planes or one grey
// plane, with their sky and exposure data (OBJECT and DATE-OBS included), through a
// ReplacingFile: path is replaced only by a complete file.
// No shared state; runs on the caller's thread.
#include <string>
#include <vector>

#include "astrometry/frameAstrometry.h"
#include "fileIO/writeProgress.h"

namespace kelvo {

class Image;

// pixels: width x height RGBA floats, rows top to bottom (alpha is dropped). The
// WCS is that of the top-down rows; it is written flipped for FITS's bottom-up rows.
// Creates missing parent folders. Throws error_t "invalid FITS pixels",
// "failed to write FITS %s", "failed to finish FITS %s" or "failed to replace FITS %s"
// (followed by ": " and the cause when the system gave one, such as a full disk);
// a failure leaves the file at path untouched.
void writeFits(const std::string& path, int width, int height, const std::vector<float>& pixels,
               const FrameAstrometry& astrometry, WriteProgress progress, void* user);
// The same from width x height pixels of `channels` floats (3: RGB, 4: RGBA, both
// written as three planes; 1: grey, written as one plane, NAXIS 2); throws
// "invalid FITS pixels" for other channel counts or no pixels.
void writeFits(const std::string& path, int width, int height, int channels, const float* pixels,
               const FrameAstrometry& astrometry, WriteProgress progress, void* user);

// Reads an RGBA 32-bit float GPU image back (waits for the GPU) and writes it as above,
// without progress; follows the GPU layer's threading rules. Any other image format
// throws "invalid FITS pixels".
void writeFits(const std::string& path, Image& image, const FrameAstrometry& astrometry);

}  // namespace kelvo

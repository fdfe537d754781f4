#pragma once
// Writes float images as 32-bit float FITS files, three color planes or one grey
// plane, with their sky and exposure data (OBJECT and DATE-OBS included), through a
// ReplacingFile: path is replaced only by a complete file.
// No shared state; runs on the caller's thread.
#include <cstddef>
#include <functional>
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

// Rows [first, first + count) of an image, each width x channels floats, top to bottom;
// the pointer stays valid until the next call. The writer asks for bands of rows.
using FitsRows = std::function<const float*(size_t first, size_t count)>;
// The same from a source of rows: `planes` (1 or 3) planes from the first channels of
// each pixel of `channels` floats (1, 3 or 4). Throws as above.
void writeFits(const std::string& path, int width, int height, int channels, int planes, const FitsRows& rows,
               const FrameAstrometry& astrometry, WriteProgress progress, void* user);

// Rows of a 32-bit float GPU image (RGBA or R32F), read back in bands through one
// reused buffer (waits for the GPU; the GPU layer's threading rules).
FitsRows imageRows(Image& image);

// Writes an RGBA 32-bit float GPU image as three planes, read back in bands, without
// progress. Any other image format throws "invalid FITS pixels".
void writeFits(const std::string& path, Image& image, const FrameAstrometry& astrometry);
// The same, but a grey image (see isGreyImage), such as a stack of mono frames, is one
// plane: a third of the file, the same values when read back. Reads the rows twice.
void writeFitsCompact(const std::string& path, Image& image, const FrameAstrometry& astrometry);

// True when every pixel's first three of `channels` floats are bit for bit the same (a
// mono frame in RGBA); one channel always is. Reads the rows in bands.
bool isGreyImage(int width, int height, int channels, const FitsRows& rows);

}  // namespace kelvo

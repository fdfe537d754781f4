#pragma once
// Host decoding of FITS pixel data into a FrameFile of RGBA floats, rows top to
// bottom. No shared state; runs on the caller's thread.
#include <cstdint>
#include <string>
#include <vector>

#include "fileIO/fitsFile.h"
#include "fileIO/frameFile.h"

namespace kelvo {

// openFits, then decodes into file, rows top to bottom. The astrometry's WCS and the
// Bayer phase stay in the file's convention; bottomUp tells the frame loader to flip
// them (set unless the header says ROWORDER = 'TOP-DOWN').
void readFits(const std::string& path, FrameFile& file);

// The decoding behind readFits: info from parseFitsHeader, data its dataBytes
// bytes of big-endian samples.
void decodeFits(const FitsInfo& info, const uint8_t* data, FrameFile& file);

// The value of the big-endian sample at p as decodeFits gives it for info.
float fitsSampleValue(const FitsInfo& info, const uint8_t* p);

// openFits, then the mean of each pixel's red, green and blue values as readFits
// would give them (the grey value of a one-plane file), rows top to bottom, without
// decoding the RGBA image: what the plate solver needs.
void readFitsLuminance(const std::string& path, int32_t& width, int32_t& height, std::vector<float>& luminance);

}  // namespace kelvo

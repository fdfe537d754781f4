#pragma once
// The value scale of a frame as the loaders give it: 0-1, which every sample of 8 or 16
// bits is brought to (a 16-bit camera's 0-65535 over 65535), or camera units, which
// 32-bit integer and float samples keep as they come (FITS BITPIX 32 and -32, float
// TIFF). Frames of one camera saved in both kinds differ by that factor: stacked
// together, or calibrated with darks of the other kind, they give a corrupted image.
//
// Told from the file itself: the sample type, and for 32-bit samples their values by
// the unit rule's bounds (UnitRange): a frame with more than a tenth of its finite
// values beyond them is in camera units, so that a few far pixels (a division by a dead
// flat pixel) leave a frame in 0-1. The values are read from up to 64 rows spread over
// the frame. No shared state; any thread.
#include <cstdint>
#include <string>

#include "analyzers/unitRange.h"

namespace kelvo {

struct FitsInfo;
struct FrameFile;

// `data`: the info's dataBytes of big-endian samples, in rows of `width` samples (the
// file's planes one after the other, or staged with their rows interleaved).
ValueScale fitsValueScale(const FitsInfo& info, const uint8_t* data);
// A decoded record, before its samples or pixels are handed on.
ValueScale frameValueScale(const FrameFile& file);
// "values in 0-1", "values in camera units", "values of no scale".
std::string valueScaleText(ValueScale scale);

}  // namespace kelvo

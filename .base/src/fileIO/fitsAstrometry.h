#pragma once
// The astrometry of a FITS header: its cards' values read into a FrameAstrometry
// record, numbers in sexagesimal notation included. No shared state; any thread.
#include <string>
#include <unordered_map>

#include "astrometry/frameAstrometry.h"

namespace kelvo {

// A FITS header's cards: keyword to value text (quotes removed, comment cut).
using FitsKeywords = std::unordered_map<std::string, std::string>;

// Decimal or sexagesimal ("05 35 17.3", "-05:23:28", "+12,30"); the sign applies
// to the whole angle. Writes value whenever a number was read; true when finite.
bool parseSexagesimal(const std::string& text, double& value);

// Resets record and fills it from a header of an image of width x height.
// Never throws: missing, unparseable or out-of-range keywords leave their flags false.
// A valid WCS overrides the hint's centre, scale and radius. The WCS is left in
// the header's pixel convention (FITS files are bottom-up).
void fillAstrometry(const FitsKeywords& keywords, int width, int height, FrameAstrometry& record);

}  // namespace kelvo

#pragma once
// What is known of where a frame points and how it was exposed: the pointing
// hint, the WCS when one is known, and the exposure data. Plain values, filled
// from a FITS header's keywords and written back as cards when a frame is saved.
// No shared state; any thread on its own records.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "astrometry/wcsModel.h"

namespace kelvo {

// The rough pointing of a frame, for the plate solver and catalogue queries.
struct SkyFieldHint {
  double raHours = 0;
  double decDeg = 0;
  double scaleDegPerPixel = 0;
  double radiusDeg = 0;
  double focalLengthMm = 0;
  double pixelSizeUm = 0;
  bool hasRaDec = false;
  bool hasScale = false;
  bool hasRadius = false;
  bool hasOptics = false;  // both optics keywords given, not necessarily positive
};

struct FrameAstrometry {
  SkyFieldHint hint;
  WCSModel wcs;  // invalid unless a complete WCS is known
  double exposureSec = 0;
  bool hasExposure = false;
  int32_t frameCount = 0;  // frames combined; 0 when unknown
  double subExposureSec = 0;
  bool hasSubExposure = false;
};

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

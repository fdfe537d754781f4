#pragma once
// What is known of where a frame points and how it was exposed: the pointing
// hint, the WCS when one is known, and the exposure data. Plain values; the file
// side fills them from a FITS header's cards (fileIO/fitsAstrometry.h) and writes
// them back as cards when a frame is saved. No shared state; any thread on its own
// records.
#include <cstdint>
#include <string>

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
  // The source's OBJECT and DATE-OBS texts, carried to saved files; empty when absent.
  std::string object;
  std::string dateObs;
};

}  // namespace kelvo

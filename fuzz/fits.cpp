// Fuzzes the FITS header parser, the frame astrometry it fills, the host decoder and
// the reading of the data's value scale, all from memory.
#include <cstddef>
#include <cstdint>

#include "common/error.h"
#include "fileIO/fitsFile.h"
#include "fileIO/fitsReader.h"
#include "fileIO/valueScale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelvo::FitsKeywords keywords;
  kelvo::FitsInfo info;
  try {
    info = kelvo::parseFitsHeader(data, size, "fuzz", keywords);
  } catch (const kelvo::error_t&) {
    return 0;
  }
  kelvo::FrameFile file;
  kelvo::decodeFits(info, data + info.dataOffset, file);
  for (const auto planes : {kelvo::FitsPlanes::Planar, kelvo::FitsPlanes::Interleaved}) {
    kelvo::fitsScaleEvidence(info, data + info.dataOffset, planes);
  }
  kelvo::frameScaleEvidence(file);
  kelvo::WCSModel wcs = file.astrometry.wcs;
  const kelvo::vec2 sky = wcs.pixelToSkyDeg(1, 1);
  wcs.skyToPixelDeg(sky.x, sky.y);
  wcs.catalogConeScaleForFullFrame();
  wcs.flipVertical(file.height);
  return 0;
}

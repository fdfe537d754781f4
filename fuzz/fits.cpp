// Fuzzes the FITS header parser, the frame astrometry it fills and the host
// decoder, all from memory.
#include <cstddef>
#include <cstdint>

#include "common/error.h"
#include "common/log.h"
#include "fileIO/fitsFile.h"
#include "fileIO/fitsReader.h"

using namespace kelvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log_file::global().open(nullptr, 0, false, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FitsKeywords keywords;
  FitsInfo info;
  try {
    info = parseFitsHeader(data, size, "fuzz", keywords);
  } catch (const error_t&) {
    return 0;
  }
  FrameFile file;
  decodeFits(info, data + info.dataOffset, file);
  WCSModel wcs = file.astrometry.wcs;
  const vec2 sky = wcs.pixelToSkyDeg(1, 1);
  wcs.skyToPixelDeg(sky.x, sky.y);
  wcs.catalogConeScaleForFullFrame();
  wcs.flipVertical(file.height);
  return 0;
}

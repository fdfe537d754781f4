#pragma once
// A real 16-bit FITS frame's sky as stacking programs save it: a float or 32-bit
// integer FITS in ADU (BZERO applied), its values far outside [0, 1].
#include <cstdint>
#include <filesystem>
#include <vector>

#include "fileIO/fitsFile.h"
#include "fitsFile.h"

namespace kelvo::test {

// The samples of a 16-bit FITS (BZERO 32768) in ADU, rows as stored.
inline std::vector<int32_t> aduSamples(const std::filesystem::path& u16, int& width, int& height) {
  const FitsMappedFile fits = openFits(u16.string());
  width = fits.info.width;
  height = fits.info.height;
  std::vector<int32_t> adu(size_t(width) * height);
  const uint8_t* data = fits.pixelData();
  for (size_t i = 0; i < adu.size(); ++i)
    adu[i] = int16_t(uint16_t(data[2 * i] << 8 | data[2 * i + 1])) + 32768;
  return adu;
}

// The copy in `folder`: "float-adu.fit" for a negative bitpix, else "int32-adu.fit".
inline std::filesystem::path aduCopy(const std::filesystem::path& u16, int bitpix,
                                     const std::filesystem::path& folder) {
  int width = 0, height = 0;
  const std::vector<int32_t> adu = aduSamples(u16, width, height);
  const std::filesystem::path out = folder / (bitpix < 0 ? "float-adu.fit" : "int32-adu.fit");
  if (bitpix < 0) {
    writeFitsFile(out, imageCards(-32, width, height), bigEndian(std::vector<float>(adu.begin(), adu.end())));
  } else {
    writeFitsFile(out, imageCards(32, width, height), bigEndian(adu));
  }
  return out;
}

}  // namespace kelvo::test

#pragma once
// Reading one image extension of a FITS file of 32-bit float images (the Hubble
// exposure's planes) straight from its bytes, as a grey RGBA frame.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ifile.h"
#include "fileIO/fitsFile.h"

namespace kelvo::test {

// Image extension `hdu` of a file of 32-bit float images, as a grey RGBA frame (rows
// as stored); false when the file or the extension is not there.
inline bool readFloatExtension(const std::filesystem::path& path, int hdu, int& width, int& height,
                               std::vector<float>& rgba) {
  if (!std::filesystem::exists(path)) return false;
  const IFile file(path.string());
  uint64_t offset = 0;
  for (int k = 0;; ++k) {
    if (offset >= file.size()) return false;
    FitsKeywords keywords;
    offset += parseFitsCards(file.data() + offset, file.size() - offset, path.string(), keywords);
    const auto number = [&](const char* key) {
      const auto it = keywords.find(key);
      return it == keywords.end() ? 0 : std::stoi(it->second);
    };
    const int axes = number("NAXIS");
    width = axes >= 2 ? number("NAXIS1") : 0;
    height = axes >= 2 ? number("NAXIS2") : 0;
    const uint64_t bytes = uint64_t(std::abs(number("BITPIX")) / 8) * width * height;
    if (k == hdu) {
      if (number("BITPIX") != -32 || width <= 0 || offset + bytes > file.size()) return false;
      rgba.assign(size_t(width) * height * 4, 1.0f);
      for (size_t i = 0; i < size_t(width) * height; ++i) {
        uint32_t bits;
        std::memcpy(&bits, file.data() + offset + 4 * i, 4);
        bits = __builtin_bswap32(bits);
        float v;
        std::memcpy(&v, &bits, 4);
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = v;
      }
      return true;
    }
    offset += (bytes + 2879) / 2880 * 2880;
  }
}

}  // namespace kelvo::test

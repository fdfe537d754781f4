/*
 * Copies a FITS file's pixel data from disk into a mapped staging buffer. One-plane data arrive in
 * one read; three-plane data are regrouped row by row, so that each image row's three plane rows
 * sit side by side.
 */
#include "fileIO/fitsStaging.h"

#include <fcntl.h>

#include <cstdint>

#include "common/error.h"
#include "common/fileBytes.h"
#include "common/uniqueFd.h"
#include "fileIO/fitsFile.h"

namespace kelvo {

void stageFitsData(const FitsMappedFile& fits, const std::string& path, void* staging) {
  const FitsInfo& info = fits.info;
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) throw error_t("failed to open '%s'", path.c_str());
  auto* out = static_cast<uint8_t*>(staging);
  bool read = true;
  if (info.channels == 1) {
    read = readFileAt(file.get(), info.dataOffset, info.dataBytes, out);
  } else {
    const uint64_t rowBytes = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.bytesPerSample);
    const uint64_t height = static_cast<uint64_t>(info.height);
    for (uint64_t row = 0; row < height && read; ++row) {
      for (uint64_t c = 0; c < 3 && read; ++c) {
        // Width 4 with 4-byte samples and height 2: plane 1's row 1 is read from offset (1*2+1)*16
        // = 48 and written at (1*3+1)*16 = 64.
        read = readFileAt(file.get(), info.dataOffset + (c * height + row) * rowBytes, rowBytes,
                      out + (row * 3 + c) * rowBytes);
      }
    }
  }
  if (!read) throw error_t("failed to read '%s'", path.c_str());
}

}  // namespace kelvo

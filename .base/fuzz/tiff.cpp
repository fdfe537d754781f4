// Fuzzes the TIFF decoder and the encoded-samples query on a file.
#include <cstddef>
#include <cstdint>

#include "common/error.h"
#include "fileIO/tiffFile.h"
#include "fuzzInputFile.h"

using kelvo::FrameFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzzInputFile(data, size, ".tif");
  kelvo::tiffFileIsEncoded(path);
  FrameFile file;
  try {
    kelvo::readTiff(path, file);
  } catch (const kelvo::error_t&) {
  }
  return 0;
}

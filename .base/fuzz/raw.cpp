// Fuzzes the camera RAW reader (LibRaw's opening and unpacking, then our checks
// and conversion) on a file.
#include <cstddef>
#include <cstdint>

#include "common/error.h"
#include "fileIO/rawFile.h"
#include "fuzzInputFile.h"

using kelvo::FrameFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FrameFile file;
  try {
    kelvo::readRaw(fuzzInputFile(data, size, ".dng"), file);
  } catch (const kelvo::error_t&) {
  }
  return 0;
}

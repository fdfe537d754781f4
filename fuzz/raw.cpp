// Fuzzes the camera RAW reader (LibRaw's opening and unpacking, then our checks
// and conversion) on a file.
#include <cstddef>
#include <cstdint>

#include "common/error.h"
#include "common/log.h"
#include "fileIO/rawFile.h"
#include "fuzzInputFile.h"

using kelvo::FrameFile;
using kelvo::log_file;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log_file::global().open(nullptr, 0, false, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FrameFile file;
  try {
    kelvo::readRaw(fuzzInputFile(data, size, ".dng"), file);
  } catch (const kelvo::error_t&) {
  }
  return 0;
}

// Fuzzes the SER header checks and the decoding of the first and last frames.
#include <cstddef>
#include <cstdint>

#include "common/error.h"
#include "common/log.h"
#include "fileIO/serFile.h"
#include "fuzzInputFile.h"

using kelvo::FrameFile;
using kelvo::log_file;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log_file::global().open(nullptr, 0, false, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const kelvo::SerFile ser(fuzzInputFile(data, size, ".ser"));
    FrameFile file;
    ser.decode(0, file);
    ser.decode(ser.frameCount - 1, file);
  } catch (const kelvo::error_t&) {
  }
  return 0;
}

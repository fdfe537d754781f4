// Fuzzes the SER header checks and the decoding of the first and last frames.
#include <cstddef>
#include <cstdint>

#include "common/error.h"
#include "fileIO/serFile.h"
#include "fuzzInputFile.h"

using kelvo::FrameFile;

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

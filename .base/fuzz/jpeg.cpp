// Fuzzes the JPEG decoder on a file.
#include <cstddef>
#include <cstdint>

#include "common/error.h"
#include "fileIO/jpegFile.h"
#include "fuzzInputFile.h"

using kelvo::FrameFile;

// The reader takes a path, so each input is first written to this process's one reused file;
// error_t means a refused file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FrameFile file;
  try {
    kelvo::readJpeg(fuzzInputFile(data, size, ".jpg"), file);
  } catch (const kelvo::error_t&) {
  }
  return 0;
}

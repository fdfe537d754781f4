// Fuzzes the TIFF decoder and the encoded-samples query on a file.
#include <cstddef>
#include <cstdint>

#include "common/error.h"
#include "common/log.h"
#include "fileIO/tiffFile.h"
#include "fuzzInputFile.h"

using kelvo::FrameFile;
using kelvo::log_file;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log_file::global().open(nullptr, 0, false, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzzInputFile(data, size, ".tif");
  // This runs outside the try, so it must not throw on any bytes: an escaping error_t ends the
  // fuzz run.
  kelvo::tiffFileIsEncoded(path);
  FrameFile file;
  // Only error_t counts as a refused file; any other exception or crash is reported by the fuzzer.
  try {
    kelvo::readTiff(path, file);
  } catch (const kelvo::error_t&) {
  }
  return 0;
}

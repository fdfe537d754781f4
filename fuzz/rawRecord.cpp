// Fuzzes what the program reads from the RAW decoder (kelvo-raw): the record it writes,
// then the checks and conversion into a frame. LibRaw itself runs only in the decoder,
// whose failures end it alone.
#include <cstddef>
#include <cstdint>

#include "common/error.h"
#include "fileIO/rawFile.h"
#include "fileIO/rawRecord.h"

using kelvo::FrameFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FrameFile file;
  try {
    kelvo::rawRecordToFrame(kelvo::decodeRawRecord(data, size), "fuzz.dng", file);
  } catch (const kelvo::error_t&) {
  }
  return 0;
}

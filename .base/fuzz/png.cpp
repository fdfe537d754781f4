// Fuzzes the PNG decoder from memory.
#include <cstddef>
#include <cstdint>

#include "common/error.h"
#include "fileIO/pngFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const kelvo::PngImage image = kelvo::readPNG(data, size);
    // A decoded image must hold exactly width × height × channels × bitDepth / 8 bytes, e.g. 3 × 2
    // RGB at 16 bits gives 36; anything else traps.
    if (image.pixels.size() !=
        static_cast<size_t>(image.width) * image.height * image.channels * image.bitDepth / 8) {
      __builtin_trap();
    }
  } catch (const kelvo::error_t&) {
  }
  return 0;
}

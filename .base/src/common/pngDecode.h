#pragma once
// Decoding PNG data held in memory through libpng, for the readers of PNG frame files
// and for the interface's font and icon atlases. No shared state; any thread.
#include <cstddef>
#include <cstdint>
#include <vector>

struct png_struct_def;

namespace kelvo {

// A decoded PNG: palettes, sub-byte grey and transparency chunks expanded.
struct PngImage {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 to 4
  int bitDepth = 0;  // 8 or 16
  // width x height x channels x bitDepth / 8 bytes, rows top to bottom, samples
  // interleaved, 16-bit samples in host (little-endian) order.
  std::vector<uint8_t> pixels;
};

// Throws error_t "PNG: empty input", "PNG: failed to create read structs",
// "PNG reading failed" (any libpng error: corrupt or truncated data),
// "PNG image %llux%llu is too large" or "PNG: invalid decoded size".
PngImage readPNG(const uint8_t* data, size_t size);

// libpng's hooks for our readers and writers: an error's reason goes to the log and
// the call long-jumps back to its setjmp; warnings are dropped.
[[noreturn]] void pngError(png_struct_def* png, const char* message);
void pngWarning(png_struct_def* png, const char* message);

}  // namespace kelvo

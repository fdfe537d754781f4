#pragma once
// PNG encoding of 8-bit RGB pixels in memory, for the clipboard. No state; any thread.
#include <cstdint>
#include <vector>

namespace kelvo {

// width x height x 3 bytes, rows top to bottom. Fast compression: the result is handed
// to another program at once. Throws error_t "PNG encoding failed".
std::vector<uint8_t> encodeRgbPng(int width, int height, const uint8_t* rgb);

}  // namespace kelvo

#pragma once
// The bytes the clipboard receives for an image read back from the GPU: red, green and
// blue per pixel, rows top to bottom, each value clamped to [0, 1], sRGB-encoded when
// asked, scaled to 0..255 and rounded. Alpha is dropped; a single-channel image fills
// all three channels with its one value. Pure; any thread.
#include <cstdint>
#include <vector>

namespace kelvo {

// `pixels` holds width x height x channels floats (channels 1 or 4). A value that is
// not a number counts as 0.
std::vector<uint8_t> clipboardPixels(const float* pixels, int width, int height, int channels, bool srgb);

}  // namespace kelvo

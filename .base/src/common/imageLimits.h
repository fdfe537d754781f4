#pragma once
// Bounds on the images the readers decode, checked from a file's header before
// anything is allocated, so that a small hostile file cannot ask for gigabytes.
#include <cstdint>

namespace kelvo {

// Half a gigapixel: well beyond any camera frame or stacked mosaic we load.
inline constexpr uint64_t kMaxImagePixels = uint64_t(1) << 29;

// Throws error_t "%s image %llux%llu is too large" (format, width, height) when
// width x height exceeds maxPixels (what the file's size can hold for its coding)
// or kMaxImagePixels. Width and height are at most 2^32 each.
void checkImageSize(const char* format, uint64_t width, uint64_t height, uint64_t maxPixels);

// a x b, saturated at the largest 64-bit value.
inline uint64_t saturatedProduct(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace kelvo

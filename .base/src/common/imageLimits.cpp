/*
 * Rejects an image whose pixel count exceeds the smaller of the caller's bound and
 * kMaxImagePixels.
 */
#include "common/imageLimits.h"

#include <algorithm>

#include "common/error.h"

namespace kelvo {

void checkImageSize(const char* format, uint64_t width, uint64_t height, uint64_t maxPixels) {
  // saturatedProduct keeps a product that overflows 64 bits above every limit, instead of letting
  // it wrap to a small number.
  if (saturatedProduct(width, height) > std::min(maxPixels, kMaxImagePixels)) {
    throw error_t("%s image %llux%llu is too large", format,
                  static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
  }
}

}  // namespace kelvo

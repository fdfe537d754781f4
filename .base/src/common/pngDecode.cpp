#include "common/pngDecode.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "common/error.h"
#include "common/imageLimits.h"
#include "common/largeBuffer.h"
#include "common/log.h"

namespace kelvo {
namespace {

// Deflate turns one compressed byte into at most 1032 bytes, which bounds the
// stored image a file of a given size can hold.
constexpr uint64_t kDeflateMaxRatio = 1032;

// libpng reports through long jumps. Every function below that calls setjmp holds
// only trivially destructible locals, and the objects with destructors live in
// the callers, so a jump never skips a destructor.

struct MemoryCursor {
  const uint8_t* data;
  uint64_t size;
  uint64_t position;
};

void pngReadMem(png_structp png, png_bytep out, size_t count) {
  auto* cursor = static_cast<MemoryCursor*>(png_get_io_ptr(png));
  if (count > cursor->size - cursor->position) png_error(png, "read past end");
  std::memcpy(out, cursor->data + cursor->position, count);
  cursor->position += count;
}

struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct DecodedLayout {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int channels = 0;
  size_t rowBytes = 0;
};

// Reads the header, bounds the image by the input size and sets the expansions.
// False on a libpng error; a refused size throws.
bool readLayout(png_structp png, png_infop info, uint64_t inputSize, DecodedLayout& out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
  // Every stored row carries at least width x bits per pixel bits of filtered data.
  const uint64_t storedBits = static_cast<uint64_t>(png_get_channels(png, info)) * bitDepth;
  checkImageSize("PNG", width, height,
                 saturatedProduct(inputSize, kDeflateMaxRatio * 8) / (storedBits ? storedBits : 1));

  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_swap(png);
  if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_read_update_info(png, info);

  png_get_IHDR(png, info, &out.width, &out.height, &out.bitDepth, nullptr, nullptr, nullptr,
               nullptr);
  out.channels = png_get_channels(png, info);
  out.rowBytes = png_get_rowbytes(png, info);
  return true;
}

bool readRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

void pngError(png_structp png, png_const_charp message) {
  // The library's own reason goes to the log; the thrown message names the step.
  log_file::global().message("png: %s", message);
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

PngImage readPNG(const uint8_t* data, size_t size) {
  if (!data || size == 0) throw error_t("PNG: empty input");
  ReadStructs structs;
  structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (structs.png) structs.info = png_create_info_struct(structs.png);
  if (!structs.png || !structs.info) throw error_t("PNG: failed to create read structs");

  MemoryCursor cursor{data, size, 0};
  png_set_read_fn(structs.png, &cursor, pngReadMem);
  DecodedLayout layout;
  if (!readLayout(structs.png, structs.info, size, layout)) throw error_t("PNG reading failed");
  const size_t bytesPerPixel = static_cast<size_t>(layout.bitDepth / 8) * layout.channels;
  if (layout.width == 0 || layout.height == 0 || bytesPerPixel == 0) {
    throw error_t("PNG: invalid decoded size");
  }

  PngImage image;
  image.width = static_cast<int>(layout.width);
  image.height = static_cast<int>(layout.height);
  image.channels = layout.channels;
  image.bitDepth = layout.bitDepth;
  const size_t packedRow = layout.width * bytesPerPixel;
  resizeLarge(image.pixels, packedRow * layout.height);
  std::vector<png_bytep> rows(layout.height);
  std::vector<uint8_t> scratch;
  if (layout.rowBytes == packedRow) {
    for (size_t y = 0; y < layout.height; ++y) rows[y] = image.pixels.data() + y * packedRow;
  } else {
    scratch.resize(layout.rowBytes * layout.height);
    for (size_t y = 0; y < layout.height; ++y) rows[y] = scratch.data() + y * layout.rowBytes;
  }
  if (!readRows(structs.png, rows.data())) throw error_t("PNG reading failed");
  if (!scratch.empty()) {
    for (size_t y = 0; y < layout.height; ++y) {
      std::memcpy(image.pixels.data() + y * packedRow, rows[y], packedRow);
    }
  }
  return image;
}

}  // namespace kelvo

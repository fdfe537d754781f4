/*
 * Encodes an RGB pixel buffer as a PNG byte stream in memory. PngWriter owns libpng's write and
 * info structures. writeRows points libpng's output at appendBytes and writes the header and then
 * each row. encodeRgbPng turns a failed setup, or a libpng error that long-jumps back, into an
 * error_t.
 */
#include "rgbPng.h"

#include <png.h>

#include "common/error.h"
#include "common/pngDecode.h"

namespace kelvo {
namespace {

// libpng's write callback: the io pointer is the vector given to png_set_write_fn, so each chunk
// is appended in the order libpng emits it.
void appendBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// The output is a vector in memory, so there is nothing to flush.
void noFlush(png_structp) {}

// Owns libpng's write structures.
class PngWriter {
public:
  PngWriter() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    // When the write struct cannot be made, info_ stays null, and encodeRgbPng throws on that.
    if (png_) info_ = png_create_info_struct(png_);
  }
  ~PngWriter() { png_destroy_write_struct(&png_, info_ ? &info_ : nullptr); }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// Apart from anything with a destructor: libpng's errors long-jump back here.
bool writeRows(png_structp png, png_infop info, int width, int height, const uint8_t* rgb,
               std::vector<uint8_t>* out) {
  // setjmp returns nonzero when a libpng error jumps back here; the vector may then hold part of a
  // stream, which the caller drops by throwing.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, appendBytes, noFlush);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The lowest nonzero zlib level trades file size for speed.
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  const size_t stride = size_t(width) * 3;
  // Row y starts y x width x 3 bytes in: with width 100, row 2 starts at byte 600. The const_cast
  // is needed because libpng takes a non-const row pointer.
  for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(rgb + size_t(y) * stride));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::vector<uint8_t> encodeRgbPng(int width, int height, const uint8_t* rgb) {
  PngWriter writer;
  if (!writer.info_) throw error_t("PNG encoding failed");
  std::vector<uint8_t> out;
  if (!writeRows(writer.png_, writer.info_, width, height, rgb, &out)) throw error_t("PNG encoding failed");
  return out;
}

}  // namespace kelvo

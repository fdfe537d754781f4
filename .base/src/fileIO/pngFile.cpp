#include "fileIO/pngFile.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/error.h"
#include "common/log.h"
#include "common/replacingFile.h"
#include "common/uniqueFile.h"

namespace kelvo {
namespace {

// libpng reports through long jumps. Every function below that calls setjmp holds
// only trivially destructible locals, and the objects with destructors live in
// the callers, so a jump never skips a destructor.

struct WriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteStructs() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// The stream libpng writes to, with the errno of its first failed write: the error
// callback logs, which may change errno before the writer can read it.
struct WriteTarget {
  FILE* file = nullptr;
  int error = 0;
};

void writeData(png_structp png, png_bytep data, size_t size) {
  auto* target = static_cast<WriteTarget*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, size, target->file) != size) {
    if (target->error == 0) target->error = errno;
    png_error(png, "Write Error");
  }
}

void flushData(png_structp png) {
  auto* target = static_cast<WriteTarget*>(png_get_io_ptr(png));
  if (std::fflush(target->file) != 0 && target->error == 0) target->error = errno;
}

// 16-bit samples from host order to PNG's big-endian order.
void swapSamples(const uint8_t* from, uint8_t* to, size_t bytes) {
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    to[i] = from[i + 1];
    to[i + 1] = from[i];
  }
}

bool writeHeader(png_structp png, png_infop info, WriteTarget* target, int width, int height,
                 int bitDepth, int colorType, const uint8_t* icc, size_t iccSize) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, target, writeData, flushData);
  png_set_compression_level(png, 0);
  // Stored blocks gain nothing from row filters; choosing them costs a pass per row.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (icc && iccSize) {
    png_set_iCCP(png, info, "sRGB", PNG_COMPRESSION_TYPE_BASE, icc,
                 static_cast<png_uint_32>(iccSize));
  }
  png_write_info(png, info);
  return true;
}

// The rows top to bottom, asked of `rows` in bands. With `swapped` (rowBytes long),
// each row's 16-bit samples are swapped into it first (to PNG's big-endian order).
// Progress runs from `start` to 1.
bool writeRows(png_structp png, const PackedRows& rows, size_t rowBytes, int height, uint8_t* swapped,
               float start, WriteProgress progress, void* user) {
  if (setjmp(png_jmpbuf(png))) return false;
  const size_t total = static_cast<size_t>(height);
  const size_t bandRows = packedBandRows(rowBytes);
  for (size_t first = 0; first < total; first += bandRows) {
    const size_t count = std::min(bandRows, total - first);
    const uint8_t* band = rows(first, count);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* row = band + i * rowBytes;
      if (swapped) {
        swapSamples(row, swapped, rowBytes);
        row = swapped;
      }
      png_write_row(png, row);
      const float done = static_cast<float>(first + i + 1) / static_cast<float>(height);
      reportProgress(progress, user, start + (1.0f - start) * done);
    }
  }
  png_write_end(png, nullptr);
  return true;
}

void checkFormat(int channels, int bitDepth) {
  if (channels < 1 || channels > 4) throw error_t("unsupported number of channels: %d", channels);
  if (bitDepth != 8 && bitDepth != 16) throw error_t("unsupported PNG bit depth %d", bitDepth);
}

// Writes the checked image's rows; see writeRows for swapRows and start.
void writeFile(const std::string& path, int width, int height, int channels, int bitDepth, const PackedRows& rows,
               bool swapRows, float start, const uint8_t* iccProfile, size_t iccSize, WriteProgress progress,
               void* user) {
  static constexpr int kColorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                        PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  const auto begun = std::chrono::steady_clock::now();
  ReplacingFile file(path);
  if (!file.stream()) {
    if (file.error() == 0) throw error_t("failed to create file '%s'", path.c_str());
    throw error_t("failed to create file '%s': %s", path.c_str(), std::strerror(file.error()));
  }
  WriteTarget target{file.stream(), 0};
  // A failed write names the file and its cause (a full disk); other failures are
  // libpng's own.
  const auto failed = [&] {
    return target.error != 0 ? writeFailure(path, target.error) : error_t("PNG writing failed");
  };
  {
    WriteStructs structs;
    structs.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (structs.png) structs.info = png_create_info_struct(structs.png);
    if (!structs.png || !structs.info) throw error_t("PNG: failed to create write structs");
    if (!writeHeader(structs.png, structs.info, &target, width, height, bitDepth,
                     kColorTypes[channels - 1], iccProfile, iccSize)) {
      throw failed();
    }
    const size_t rowBytes = static_cast<size_t>(channels) * (bitDepth / 8) * width;
    std::vector<uint8_t> swapped(swapRows ? rowBytes : 0);
    if (!writeRows(structs.png, rows, rowBytes, height, swapRows ? swapped.data() : nullptr, start, progress,
                   user)) {
      throw failed();
    }
  }
  // Buffered bytes reach the disk only now; until then the old file stays in place.
  if (file.commit() != ReplacingFile::kReplaced) throw writeFailure(path, file.error());
  log_file_written(path.c_str(), std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
}

}  // namespace

PngImage readPNG(const std::string& path) {
  const UniqueFile file(std::fopen(path.c_str(), "rbe"));
  if (!file) throw error_t("failed to open file '%s'", path.c_str());
  // Only a regular file's end is its size (a folder opens too, and seeks anywhere).
  struct stat status;
  if (::fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode) ||
      std::fseek(file.get(), 0, SEEK_END) != 0) {
    throw error_t("failed to read file '%s'", path.c_str());
  }
  const long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
    throw error_t("failed to read file '%s'", path.c_str());
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    throw error_t("failed to read file '%s'", path.c_str());
  }
  return readPNG(bytes.data(), bytes.size());
}

void readPng(const std::string& path, FrameFile& file) {
  PngImage image = readPNG(path);
  frameTakeSamples(file, std::move(image.pixels), image.width, image.height, image.channels,
                   image.bitDepth, true);
  log_file::global().message("png '%s': %dx%d ch=%d depth=%d", path.c_str(), image.width,
                             image.height, image.channels, image.bitDepth);
}

void writePNG(const std::string& path, int width, int height, int channels, int bitDepth,
              const uint8_t* pixels, const uint8_t* iccProfile, size_t iccSize,
              WriteProgress progress, void* user) {
  if (width < 1 || height < 1 || !pixels) throw error_t("invalid PNG image");
  checkFormat(channels, bitDepth);
  const size_t rowBytes = static_cast<size_t>(channels) * (bitDepth / 8) * width;
  if (bitDepth != 16) {
    writeFile(path, width, height, channels, bitDepth, packedRows(pixels, rowBytes), false, 0.0f, iccProfile,
              iccSize, progress, user);
    return;
  }
  // The caller's samples stay as they are: the whole image is swapped into a copy.
  std::vector<uint8_t> swapped(rowBytes * static_cast<size_t>(height));
  for (int row = 0; row < height; ++row) {
    const size_t offset = static_cast<size_t>(row) * rowBytes;
    swapSamples(pixels + offset, swapped.data() + offset, rowBytes);
    reportProgress(progress, user, 0.25f * static_cast<float>(row + 1) / height);
  }
  writeFile(path, width, height, channels, bitDepth, packedRows(swapped.data(), rowBytes), false, 0.25f, iccProfile,
            iccSize, progress, user);
}

void writePNG(const std::string& path, int width, int height, int channels, int bitDepth, const PackedRows& rows,
              const uint8_t* iccProfile, size_t iccSize, WriteProgress progress, void* user) {
  if (width < 1 || height < 1 || !rows) throw error_t("invalid PNG image");
  checkFormat(channels, bitDepth);
  writeFile(path, width, height, channels, bitDepth, rows, bitDepth == 16, 0.0f, iccProfile, iccSize, progress,
            user);
}

}  // namespace kelvo

/*
 * Reads JPEG files into raw 8-bit samples and writes RGB JPEG files through libjpeg. Each libjpeg
 * call chain runs inside decodeStages or encodeStages, whose setjmp catches the long jump that
 * jpegFail makes on any error or warning. JpegError's stage then picks the message the caller
 * throws. Decompressor and Compressor own the libjpeg state and are destroyed by their callers
 * after the jump. Encoding goes into a growing malloc'd buffer, and only a finished image is
 * written to the file through a ReplacingFile.
 */
#include "fileIO/jpegFile.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdlib>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/ifile.h"
#include "common/largeBuffer.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/imageLimits.h"
#include "common/replacingFile.h"

namespace kelvo {
namespace {

// Huffman-coded data needs at least one bit per 8x8 block of the full-resolution
// component: at most 512 pixels per byte, doubled for margin. Arithmetic coding
// packs a blank frame far tighter (a 64-megapixel blank frame fits in 128 bytes),
// so it gets a looser bound.
constexpr uint64_t kHuffmanPixelsPerByte = 1024;
// The allowed pixel count is the file size times the factor: 64 megapixels in 128 bytes is 524288
// pixels per byte, under 2^20.
constexpr uint64_t kArithmeticPixelsPerByte = uint64_t(1) << 20;

// The phase reached when a long jump arrives, which decides the message thrown.
enum class Stage { Init, Header, Decode, Icc, Encode };

// libjpeg reports through long jumps. The functions below that call setjmp hold
// only trivially destructible locals; objects with destructors live in callers.
struct JpegError {
  jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  Stage stage;
  // Filled by format_message just before the jump, since libjpeg's state may be gone when the
  // caller reads it.
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpegFail(j_common_ptr info) {
  // Valid because manager is JpegError's first member, so the err pointer is also the record's
  // address.
  auto* error = reinterpret_cast<JpegError*>(info->err);
  info->err->format_message(info, error->message);
  // Lands in the setjmp of decodeStages or encodeStages, which then returns false.
  std::longjmp(error->jump, 1);
}

// A warning (a premature end of data, corrupt entropy data) leaves grey or garbage
// pixels behind, so it ends the call like an error.
void jpegMessage(j_common_ptr info, int level) {
  // libjpeg passes -1 for a warning; higher levels are trace messages and are ignored.
  if (level < 0) jpegFail(info);
}

// Nothing is printed; every message reaches the caller through the thrown error.
void jpegSilent(j_common_ptr) {}

void initError(JpegError& error) {
  jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFail;
  error.manager.emit_message = jpegMessage;
  error.manager.output_message = jpegSilent;
  // A failure before the first stage change reports "init failed".
  error.stage = Stage::Init;
  error.message[0] = '\0';
}

struct Decompressor {
  jpeg_decompress_struct info{};  // zeroed, so destroying it is safe at any stage
  JpegError error{};
  // Runs in the caller after a long jump too, since the object lives outside decodeStages.
  ~Decompressor() { jpeg_destroy_decompress(&info); }
};

bool decodeStages(Decompressor& d, const uint8_t* data, uint64_t size,
                  std::vector<uint8_t>& samples) {
  // Nonzero only when jpegFail jumps back here; the caller reads the stage.
  if (setjmp(d.error.jump)) return false;
  d.info.err = &d.error.manager;
  d.error.stage = Stage::Init;
  jpeg_create_decompress(&d.info);
  d.error.stage = Stage::Header;
  jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d.info, TRUE);
  // Checked after the header but before any allocation, so a small file claiming huge dimensions
  // fails before resizeLarge.
  checkImageSize("JPEG", d.info.image_width, d.info.image_height,
                 saturatedProduct(size, d.info.arith_code ? kArithmeticPixelsPerByte
                                                          : kHuffmanPixelsPerByte));
  const bool grey = d.info.num_components == 1 || d.info.jpeg_color_space == JCS_GRAYSCALE;
  // Only two outputs exist: one grey channel or three RGB channels.
  d.info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  d.error.stage = Stage::Decode;
  jpeg_start_decompress(&d.info);
  const size_t rowBytes = static_cast<size_t>(d.info.output_width) * d.info.output_components;
  resizeLarge(samples, rowBytes * d.info.output_height);
  while (d.info.output_scanline < d.info.output_height) {
    // Each scanline is decoded directly into its place in samples, with no row buffer.
    JSAMPROW row = samples.data() + d.info.output_scanline * rowBytes;
    jpeg_read_scanlines(&d.info, &row, 1);
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

// The encoder's output: a malloc'd buffer that doubles as it fills, owned here.
struct MemoryDestination {
  jpeg_destination_mgr manager;  // first: libjpeg hands back a pointer to it
  unsigned char* data;
  size_t capacity;
  size_t size;
};

[[noreturn]] void outOfMemory(j_compress_ptr info) {
  info->err->msg_code = JERR_OUT_OF_MEMORY;
  info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
  std::abort();  // error_exit never returns
}

void destinationInit(j_compress_ptr info) {
  auto* d = reinterpret_cast<MemoryDestination*>(info->dest);
  // The first buffer is 64 KiB.
  d->capacity = 1 << 16;
  d->data = static_cast<unsigned char*>(std::malloc(d->capacity));
  if (!d->data) outOfMemory(info);
  d->manager.next_output_byte = d->data;
  d->manager.free_in_buffer = d->capacity;
}

boolean destinationGrow(j_compress_ptr info) {
  auto* d = reinterpret_cast<MemoryDestination*>(info->dest);
  // Called only when the buffer is full, so doubling makes the new half exactly the free space: 64
  // KiB grows to 128 KiB with 64 KiB free.
  auto* grown = static_cast<unsigned char*>(std::realloc(d->data, d->capacity * 2));
  if (!grown) outOfMemory(info);
  d->data = grown;
  d->manager.next_output_byte = grown + d->capacity;
  d->manager.free_in_buffer = d->capacity;
  d->capacity *= 2;
  return TRUE;
}

void destinationTerm(j_compress_ptr info) {
  auto* d = reinterpret_cast<MemoryDestination*>(info->dest);
  // Bytes written, once compression finishes.
  d->size = d->capacity - d->manager.free_in_buffer;
}

struct Compressor {
  jpeg_compress_struct info{};
  JpegError error{};
  MemoryDestination destination{};
  ~Compressor() {
    jpeg_destroy_compress(&info);
    // destination is zero-initialized, so data is null when init never ran.
    std::free(destination.data);
  }
};

bool encodeStages(Compressor& c, int width, int height, const PackedRows& rows, int quality,
                  const std::vector<uint8_t>& icc) {
  if (setjmp(c.error.jump)) return false;
  c.info.err = &c.error.manager;
  c.error.stage = Stage::Init;
  jpeg_create_compress(&c.info);
  c.error.stage = Stage::Encode;
  c.destination.manager.init_destination = destinationInit;
  c.destination.manager.empty_output_buffer = destinationGrow;
  c.destination.manager.term_destination = destinationTerm;
  c.info.dest = &c.destination.manager;
  c.info.image_width = static_cast<JDIMENSION>(width);
  c.info.image_height = static_cast<JDIMENSION>(height);
  // Input rows are packed RGB, 3 bytes per pixel.
  c.info.input_components = 3;
  c.info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c.info);
  jpeg_set_quality(&c.info, quality, TRUE);
  for (int i = 0; i < c.info.num_components; ++i) {  // 4:4:4, no chroma subsampling
    c.info.comp_info[i].h_samp_factor = 1;
    c.info.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&c.info, TRUE);
  // An ICC marker must be written after jpeg_start_compress and before the first scanline.
  if (!icc.empty()) {
    c.error.stage = Stage::Icc;
    jpeg_write_icc_profile(&c.info, icc.data(), static_cast<unsigned int>(icc.size()));
    c.error.stage = Stage::Encode;
  }
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  const size_t bandRows = packedBandRows(rowBytes);
  for (size_t first = 0; first < static_cast<size_t>(height); first += bandRows) {
    const size_t count = std::min(bandRows, static_cast<size_t>(height) - first);
    // One call per band; the rows inside it are handed to libjpeg one at a time.
    const uint8_t* band = rows(first, count);
    for (size_t i = 0; i < count; ++i) {
      // libjpeg's row type is non-const, but the compressor only reads it.
      JSAMPROW row = const_cast<uint8_t*>(band + i * rowBytes);
      jpeg_write_scanlines(&c.info, &row, 1);
    }
  }
  jpeg_finish_compress(&c.info);
  return true;
}

}  // namespace

void readJpeg(const std::string& path, FrameFile& file) {
  const IFile mapped(path);
  std::vector<uint8_t> samples;
  int width = 0, height = 0, channels = 0;
  {
    Decompressor d;
    initError(d.error);
    if (!decodeStages(d, mapped.data(), mapped.size(), samples)) {
      // The switch reads the stage the error record held when the jump came.
      switch (d.error.stage) {
        case Stage::Init: throw error_t("JPEG init failed");
        case Stage::Header: throw error_t("JPEG header failed: %s", d.error.message);
        default: throw error_t("JPEG decode failed: %s", d.error.message);
      }
    }
    width = static_cast<int>(d.info.output_width);
    height = static_cast<int>(d.info.output_height);
    channels = d.info.output_components;
  }
  // Always 8 bits per sample, marked as display-encoded (sRGB), not linear.
  frameTakeSamples(file, std::move(samples), width, height, channels, 8, true);
  log_file::global().message("jpeg '%s': %dx%d ch=%d", path.c_str(), width, height, channels);
}

void writeJpeg(const std::string& path, int width, int height, const uint8_t* pixels,
               int quality, WriteProgress progress, void* user) {
  if (!pixels) throw error_t("invalid JPEG image");
  // Rows are tightly packed, width x 3 bytes each, top row first.
  writeJpeg(path, width, height, packedRows(pixels, static_cast<size_t>(width) * 3), quality, progress, user);
}

void writeJpeg(const std::string& path, int width, int height, const PackedRows& rows, int quality,
               WriteProgress progress, void* user) {
  const auto start = std::chrono::steady_clock::now();
  if (width < 1 || height < 1 || !rows) throw error_t("invalid JPEG image");
  // Progress is only 0 before and 1 after; nothing is reported in between.
  reportProgress(progress, user, 0.0f);
  {
    Compressor c;
    initError(c.error);
    // The whole JPEG is built in memory before the file is opened, so a failed encode never
    // touches path.
    if (!encodeStages(c, width, height, rows, quality, systemSrgbProfile())) {
      switch (c.error.stage) {
        case Stage::Init: throw error_t("JPEG init failed");
        case Stage::Icc: throw error_t("JPEG ICC profile failed: %s", c.error.message);
        default: throw error_t("JPEG encode failed: %s", c.error.message);
      }
    }
    ReplacingFile file(path);
    std::FILE* out = file.stream();
    if (!out) throw writeFailure(path, file.error());
    const size_t size = c.destination.size;
    if (std::fwrite(c.destination.data, 1, size, out) != size) throw writeFailure(path, errno);
    // Any result other than kReplaced throws; the file at path keeps its old content.
    if (file.commit() != ReplacingFile::kReplaced) throw writeFailure(path, file.error());
  }
  reportProgress(progress, user, 1.0f);
  log_file_written(path.c_str(),
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace kelvo

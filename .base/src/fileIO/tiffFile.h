#pragma once
// TIFF files through libtiff: decoding strips of 8/16-bit unsigned or 32-bit float
// samples, writing LZW-compressed scanlines with the system sRGB profile, and
// telling whether a file holds display-encoded values. No shared state (library
// messages go through per-handle handlers); any thread.
#include <string>

#include "fileIO/frameFile.h"
#include "fileIO/packedRows.h"
#include "fileIO/writeProgress.h"

typedef struct tiff TIFF;

namespace kelvo {

// Owns one open libtiff handle; closes it on destruction. Move-only.
class TiffFile {
public:
  TiffFile() = default;
  // Opens path with mode ("r" or "w"); empty when libtiff refuses. logName names the
  // file in logged library errors; null keeps them silent.
  TiffFile(const std::string& path, const char* mode, const char* logName);
  ~TiffFile();
  TiffFile(TiffFile&& other) noexcept;
  TiffFile& operator=(TiffFile&& other) noexcept;
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;

  TIFF* get() const { return tiff_; }
  explicit operator bool() const { return tiff_ != nullptr; }

private:
  TIFF* tiff_ = nullptr;
};

// Decodes the first image of the file into samples (8, 16 or 32 bits; min-is-white
// grey inverted). Throws error_t "failed to open '%s'", "invalid TIFF size",
// "unsupported TIFF bit depth %d", "unsupported TIFF channels %d", "TIFF 32-bit
// samples must be float", "unsupported TIFF sample format %d", "tiled TIFF is not
// supported", "unsupported TIFF photometric %d", "TIFF image %llux%llu is too large",
// "invalid TIFF scanline", "unsupported TIFF planar configuration",
// "TIFFReadScanline failed" or "TIFF MINISWHITE is not supported for float".
void readTiff(const std::string& path, FrameFile& file);

// Writes rows of width x channels x bitDepth / 8 bytes in host order (32 bits:
// floats), LZW-compressed; 8- and 16-bit files carry the system sRGB profile.
// Throws error_t "invalid TIFF image", "unsupported TIFF channels %d", "unsupported
// TIFF bit depth %d", "failed to write '%s'" or "TIFFWriteScanline failed". Written
// through a ReplacingFile: a failed write leaves the file at path as it was.
void writeTiff(const std::string& path, int width, int height, int channels, int bitDepth,
               const void* pixels, WriteProgress progress, void* user);
// The same from a source of rows, asked for in bands (and "invalid TIFF image"
// without a source).
void writeTiff(const std::string& path, int width, int height, int channels, int bitDepth, const PackedRows& rows,
               WriteProgress progress, void* user);

// True for 8-bit samples, or 16-bit samples with a non-empty ICC profile; false for
// anything else and for a file that cannot be opened.
bool tiffFileIsEncoded(const std::string& path);

}  // namespace kelvo

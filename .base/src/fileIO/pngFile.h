#pragma once
// PNG files through libpng: decoding a file into packed samples (from memory:
// common/pngDecode.h), reading a frame file, and writing rows with an optional ICC
// profile. No shared state; any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/pngDecode.h"
#include "fileIO/frameFile.h"
#include "fileIO/packedRows.h"
#include "fileIO/writeProgress.h"

namespace kelvo {

// Reads the whole file, then decodes it from memory. Adds "failed to open file '%s'"
// and "failed to read file '%s'".
PngImage readPNG(const std::string& path);

// Decodes into file as display-encoded samples.
void readPng(const std::string& path, FrameFile& file);

// Writes height rows of width x channels x bitDepth / 8 bytes (16-bit samples in
// host order), uncompressed (zlib level 0). The profile is embedded as iCCP "sRGB"
// when iccProfile and iccSize are both non-zero. Throws error_t "invalid PNG image",
// "unsupported number of channels: %d", "unsupported PNG bit depth %d" (all before
// the file is created), "failed to create file '%s'", "PNG: failed to create write
// structs", "PNG writing failed" or "failed to write '%s'" (the file could not be
// completed on disk). Written through a ReplacingFile: a failed write leaves the file
// at path as it was.
void writePNG(const std::string& path, int width, int height, int channels, int bitDepth,
              const uint8_t* pixels, const uint8_t* iccProfile, size_t iccSize,
              WriteProgress progress, void* user);
// The same from a source of rows, asked for in bands; each 16-bit row is swapped
// on its own, and progress is rows written / height. Throws "invalid PNG image"
// without a source, and as above.
void writePNG(const std::string& path, int width, int height, int channels, int bitDepth, const PackedRows& rows,
              const uint8_t* iccProfile, size_t iccSize, WriteProgress progress, void* user);

}  // namespace kelvo

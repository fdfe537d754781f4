#pragma once
// JPEG files through libjpeg(-turbo): decoding to 8-bit grey or RGB samples and
// writing 8-bit RGB with the system sRGB profile. No shared state; any thread.
#include <cstdint>
#include <string>

#include "fileIO/frameFile.h"
#include "fileIO/packedRows.h"
#include "fileIO/writeProgress.h"

namespace kelvo {

// Decodes into file as display-encoded 8-bit samples: one channel for a grey
// image, else three (RGB). Library warnings (a truncated stream, corrupt data)
// are failures. Throws error_t "JPEG init failed", "JPEG header failed: %s",
// "JPEG image %llux%llu is too large" or "JPEG decode failed: %s" (the library's
// text); the mapping's own failures come from IFile.
void readJpeg(const std::string& path, FrameFile& file);

// Writes width x height RGB pixels (rows of width x 3 bytes) at the given quality
// with no chroma subsampling, embedding the system sRGB profile when there is one.
// Throws error_t "invalid JPEG image", "JPEG init failed", "JPEG ICC profile
// failed: %s", "JPEG encode failed: %s" or "failed to write '%s'". Written through a
// ReplacingFile: a failed write leaves the file at path as it was.
void writeJpeg(const std::string& path, int width, int height, const uint8_t* pixels,
               int quality, WriteProgress progress, void* user);
// The same from a source of rows, asked for in bands (and "invalid JPEG image"
// without a source).
void writeJpeg(const std::string& path, int width, int height, const PackedRows& rows, int quality,
               WriteProgress progress, void* user);

}  // namespace kelvo

#pragma once
// Camera RAW files through LibRaw: only opening and unpacking; the 16-bit Bayer
// mosaic of the visible area, less the black level, becomes a one-channel
// color-filter-array frame (demosaicing happens later on the GPU). Sensors other
// than a plain 2x2 RGB Bayer mosaic are refused. LibRaw runs in the RAW decoder, a
// program of its own beside the executable (rawRecord.h): a file that makes LibRaw
// fail in memory ends the decoder, and its reader throws. Each call runs its own
// decoder, so calls may run on several threads at once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "fileIO/frameFile.h"
#include "fileIO/rawRecord.h"

namespace kelvo {

// Throws error_t "LibRaw %s failed: %s" (step, LibRaw's text) when code is not 0.
void checkRaw(int code, const char* step);

// The Bayer layout of a LibRaw color-filter code (2 bits per photosite: 0 red,
// 1 and 3 green, 2 blue; bits 0-1 row 0 column 0, 2-3 (0, 1), 4-5 (1, 0), 6-7 (1, 1)),
// or null when the code is not one 2x2 cell repeated over the eight rows it covers,
// or that cell is not a Bayer layout.
const BayerPattern* rawBayerPattern(uint32_t filters);

// The visible area of an unpacked mosaic.
struct RawMosaic {
  const uint16_t* samples = nullptr;
  uint64_t stride = 0;  // samples per mosaic row
  int top = 0, left = 0;
  int width = 0, height = 0;
  uint32_t black = 0;
  int bits = 16;  // bits per raw sample
};

// Fills out with one grey pixel per photosite: the sample less black (0 at or
// below it), over 255 for 1- to 8-bit data (clamped), else over 65535, without
// white-level scaling.
void rawMosaicToFrame(const RawMosaic& mosaic, const BayerPattern& bayer, FrameFile& out);

// The RAW decoder's file name, in executableDir().
inline constexpr const char* kRawDecoder = "kelvo-raw";

// Throws error_t "LibRaw %s failed: %s" (open_file, unpack), "RAW image %llux%llu
// is too large", "Foveon RAW is not supported", "X-Trans RAW is not supported",
// "floating-point RAW is not supported", "unsupported or missing Bayer pattern",
// "invalid RAW size" or "LibRaw returned no raw image"; for a decoder that did not
// end well "the RAW decoder stopped on '%s' (signal %d: %s)" or "the RAW decoder
// failed on '%s' (exit %d)", and runHelper's and readRawRecord's failures. Once
// `cancel` (may be null) is set the decoder is ended and error_t "cancelled" thrown.
void readRaw(const std::string& path, FrameFile& out, const std::atomic<bool>* cancel = nullptr);

// The visible area's size from the file's opening alone (no unpacking). Throws
// "LibRaw open_file failed: %s" or "invalid RAW size", and the decoder's failures
// as readRaw does.
void readRawSize(const std::string& path, int& width, int& height, const std::atomic<bool>* cancel = nullptr);

// Given what LibRaw told of a file (without samples) and its unpacked mosaic (null,
// 0 when there is none), while LibRaw still holds it.
using RawRecordSink = std::function<void(const RawRecord& record, const uint16_t* samples, uint64_t count)>;

// The RAW decoder's work, in this process: LibRaw opens the file and, when `unpack`,
// checks its size against the file's and unpacks it; then `sink` is given the
// result. Throws checkRaw's and checkImageSize's failures. Only the decoder program
// calls it.
void decodeRawFile(const std::string& path, bool unpack, const RawRecordSink& sink);

// readRaw's checks of what the decoder told of `path`, then the frame (rawMosaicToFrame).
void rawRecordToFrame(const RawRecord& record, const std::string& path, FrameFile& out);

}  // namespace kelvo

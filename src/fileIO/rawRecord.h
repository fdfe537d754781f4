#pragma once
// What the RAW decoder tells of a camera RAW file. LibRaw opens and unpacks RAW files
// in a process of its own (kelvo-raw, tools/rawDecoder), so that a file that makes
// LibRaw fail in memory (damaged or crafted) ends that process with an error, not the
// program. The record crosses a pipe as bytes; decodeRawRecord trusts none of them.
// Plain values and functions; any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvo {

struct RawRecord {
  std::string error;  // LibRaw's or the decoder's refusal as error_t text; nothing else is set then
  uint32_t rawWidth = 0, rawHeight = 0;  // the unpacked mosaic
  uint32_t stride = 0;                   // samples per mosaic row
  uint32_t top = 0, left = 0;            // the visible area's margins inside the mosaic
  uint32_t width = 0, height = 0;        // the visible area
  uint32_t black = 0;
  uint32_t bits = 0;     // bits per raw sample
  uint32_t filters = 0;  // LibRaw's color-filter code
  bool foveon = false;
  bool xtrans = false;
  bool floatingPoint = false;
  std::string colors;  // LibRaw's color description ("RGBG")
  std::string make, model;
  // rawHeight x stride samples once unpacked; none for a size alone, or when LibRaw
  // gave no 16-bit mosaic.
  std::vector<uint16_t> samples;
};

std::vector<uint8_t> encodeRawRecord(const RawRecord& record);
// The bytes of the record before its samples, which follow as `sampleCount` 16-bit
// values: the decoder writes them straight from LibRaw's buffer. `record.samples` is
// not read.
std::vector<uint8_t> encodeRawRecordHead(const RawRecord& record, uint64_t sampleCount);

// Where a record is read from: copies up to `size` bytes into `into` and answers how
// many, 0 only at the end.
using RawRecordSource = std::function<size_t(void* into, size_t size)>;

// Reads one record and expects the end after it. Throws error_t "RAW decoder output
// is malformed" unless the bytes are one whole record whose samples, if any, fill
// rawHeight x stride within kMaxImagePixels; the samples are read into place as they
// come.
RawRecord readRawRecord(const RawRecordSource& source);
// readRawRecord of bytes in memory.
RawRecord decodeRawRecord(const uint8_t* data, size_t size);

}  // namespace kelvo

#pragma once
// SER video files (planetary and lunar capture): one 178-byte header, then equally
// sized raw frames, rows top to bottom, samples interleaved per pixel; any trailer
// after the last frame (timestamps) is ignored.
//
// Samples of 9 to 16 bits take two bytes and are always read little-endian: the
// header's little-endian flag is written as 0 and as 1 for the same little-endian
// data by different capture and processing programs, so it cannot be trusted. Two-byte
// samples are divided by 65535 whatever the declared depth, like one-byte samples by
// 255: data a writer shifted to the top bits then fills [0, 1], data left in the low
// bits stays linear below 2^depth / 65536; nothing is guessed from the pixel values.
#include <cstdint>
#include <string>

#include "common/ifile.h"
#include "fileIO/frameFile.h"

namespace kelvo {

// A mapped SER file with its validated header. Immutable after construction:
// decode only reads the mapping and may run on several threads at once, each into
// its own FrameFile.
class SerFile {
public:
  // Throws error_t "SER header is truncated", "not a SER file", "invalid SER size",
  // "unsupported SER depth %u", "unsupported SER color id %u", "SER frame is too
  // large" or "SER frame is truncated"; the mapping's own failures come from IFile.
  explicit SerFile(const std::string& path);

  // Decodes frame index (from 0) into RGBA floats. Throws error_t
  // "SER frame %d is out of range".
  void decode(int index, FrameFile& out) const;

  int32_t width = 0;
  int32_t height = 0;
  int32_t frameCount = 0;
  int32_t depth = 0;          // declared bits per sample, 8 to 16
  int32_t channels = 1;       // 3 for RGB and BGR, else 1
  bool littleEndian = false;  // the header's flag as written; not trusted (see above)
  bool bgr = false;           // color samples stored blue, green, red
  bool cfa = false;           // a Bayer mosaic
  int32_t phaseX = 0, phaseY = 0;
  std::string pattern;        // Bayer pattern name; empty when not a mosaic
  int32_t bytesPerSample = 1; // 1 for depth 8, else 2
  uint64_t frameBytes = 0;

private:
  IFile file_;
};

// Opens the file and decodes its first frame.
void readSer(const std::string& path, FrameFile& file);

}  // namespace kelvo

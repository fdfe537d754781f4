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
//
// A capture program may write the file again while it is open (a planetary imager
// recording anew under the same name): frames are read with bounds the file as it is
// now sets, never through a mapping that faults past its end, and a file whose size or
// modification time is no longer that of its opening yields no frame.
#include <cstdint>
#include <ctime>
#include <string>

#include "common/uniqueFd.h"
#include "fileIO/frameFile.h"

namespace kelvo {

// An open SER file with its validated header. Immutable after construction: decode
// only reads the file and may run on several threads at once, each into its own
// FrameFile.
class SerFile {
public:
  // Throws error_t "failed to open '%s'", "failed to read '%s'" (not a regular file),
  // "SER header is truncated", "not a SER file", "invalid SER size", "unsupported SER
  // depth %u", "unsupported SER color id %u", "SER frame is too large" or "SER frame is
  // truncated".
  explicit SerFile(const std::string& path);

  // Decodes frame index (from 0) into RGBA floats. Throws error_t "SER frame %d is out
  // of range", "'%s' changed since it was opened: open it again" (path) or "failed to
  // read '%s'".
  void decode(int index, FrameFile& out) const;
  // Whether the file at the path has another size or modification time than when it
  // was opened (or is gone): its frames must be opened again.
  bool changed() const;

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
  std::string path_;
  UniqueFd file_;
  // The file's size and modification time when it was opened.
  uint64_t openedSize_ = 0;
  timespec openedTime_{};
};

// Opens the file and decodes its first frame.
void readSer(const std::string& path, FrameFile& file);

}  // namespace kelvo

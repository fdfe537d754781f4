/*
 * Opens a SER video, checks its header against the file's size, and decodes any one frame into
 * RGBA floats a block of rows at a time. The constructor reads the header once and records the
 * file's size and modification time. decode reads only through the descriptor and then calls
 * changed, which compares a fresh stat of the path with those recorded values, so a file rewritten
 * mid-read yields an error and not a mixed frame. readSer opens the file and decodes frame 0.
 */
#include "fileIO/serFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/error.h"
#include "common/fileBytes.h"
#include "common/imageLimits.h"
#include "common/log.h"

namespace kelvo {
namespace {

constexpr uint64_t kHeaderBytes = 178;
// Only the 14 characters are compared, not the string's terminating zero.
constexpr char kFileId[] = "LUCAM-RECORDER";
// A frame is read this many bytes of rows at a time (at least one row), so the bytes
// are still in the cache when they are converted.
constexpr uint64_t kReadBytes = uint64_t(1) << 20;

// Bytes are assembled explicitly, so the result is little-endian on any host.
uint32_t readLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int32_t readLeInt(const uint8_t* p) { return static_cast<int32_t>(readLe32(p)); }

inline float le16(const uint8_t* p) { return static_cast<float>(p[0] | p[1] << 8); }

template <int kBytes>
float sampleAt(const uint8_t* p) {
  if constexpr (kBytes == 1) {
    // A 12-bit sample at its maximum of 4095 becomes 4095/65535 ≈ 0.0625, not 1: the divisor
    // follows the byte width, not the declared depth.
    return static_cast<float>(p[0]) * (1.0f / 255.0f);
  } else {
    return le16(p) * (1.0f / 65535.0f);
  }
}

template <int kBytes>
void decodeMono(const uint8_t* src, size_t pixels, float* dst) {
  // The output advances four floats per pixel whatever the input width.
  for (size_t i = 0; i < pixels; ++i, src += kBytes, dst += 4) storeGray(dst, sampleAt<kBytes>(src));
}

// The order fixed at compile time: stores to fixed places keep the loop tight.
template <int kBytes, bool kBgr>
void decodeColor(const uint8_t* src, size_t pixels, float* dst) {
  // For BGR the first stored sample goes to dst[2] and the third to dst[0], so both orders produce
  // the same output layout; alpha is always 1.
  constexpr int kFirst = kBgr ? 2 : 0;
  for (size_t i = 0; i < pixels; ++i, src += 3 * kBytes, dst += 4) {
    dst[kFirst] = sampleAt<kBytes>(src);
    dst[1] = sampleAt<kBytes>(src + kBytes);
    dst[2 - kFirst] = sampleAt<kBytes>(src + 2 * kBytes);
    dst[3] = 1.0f;
  }
}

}  // namespace

SerFile::SerFile(const std::string& path)
    : path_(path), file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
  // Non-blocking: a named pipe given as a path fails here, it does not wait for a writer.
  if (!file_) throw error_t("failed to open '%s'", path.c_str());
  struct stat status {};
  // fstat on the open descriptor checks the file actually opened, not whatever the path names a
  // moment later.
  if (::fstat(file_.get(), &status) != 0 || !S_ISREG(status.st_mode))
    throw error_t("failed to read '%s'", path.c_str());
  // These are the reference values that changed compares against.
  openedSize_ = uint64_t(status.st_size);
  openedTime_ = status.st_mtim;
  uint8_t header[kHeaderBytes];
  if (openedSize_ < kHeaderBytes || !readFileAt(file_.get(), 0, kHeaderBytes, header))
    throw error_t("SER header is truncated");
  if (std::memcmp(header, kFileId, sizeof kFileId - 1) != 0) throw error_t("not a SER file");
  const uint32_t colorId = readLe32(header + 18);
  littleEndian = readLeInt(header + 22) != 0;
  width = readLeInt(header + 26);
  height = readLeInt(header + 30);
  depth = readLeInt(header + 34);
  frameCount = readLeInt(header + 38);
  if (width <= 0 || height <= 0 || frameCount <= 0) throw error_t("invalid SER size");
  // Depth 8 takes one byte per sample, 9 to 16 take two.
  if (depth < 8 || depth > 16) throw error_t("unsupported SER depth %u", static_cast<unsigned>(depth));
  bytesPerSample = depth == 8 ? 1 : 2;

  const BayerPattern* bayer = nullptr;
  // Without a break, the last entry matching the color id wins.
  for (const BayerPattern& entry : kBayerPatterns) {
    if (static_cast<uint32_t>(entry.serColorId) == colorId) bayer = &entry;
  }
  if (bayer) {
    cfa = true;
    phaseX = bayer->phaseX;
    phaseY = bayer->phaseY;
    pattern = bayer->name;
  } else if (colorId == 100 || colorId == 101) {
    channels = 3;
    bgr = colorId == 101;
  } else if (colorId != 0) {
    throw error_t("unsupported SER color id %u", colorId);
  }

  // For example, 640x480 mono at 16 bits gives 640*480*1*2 = 614400 bytes.
  frameBytes = saturatedProduct(
      saturatedProduct(static_cast<uint64_t>(width), static_cast<uint64_t>(height)),
      static_cast<uint64_t>(channels) * bytesPerSample);
  // This runs before the next check multiplies, so that product cannot wrap; width and height are
  // positive, so frameBytes is too.
  if (static_cast<uint64_t>(frameCount) > (UINT64_MAX - kHeaderBytes) / frameBytes) {
    throw error_t("SER frame is too large");
  }
  // Extra bytes past the last frame are allowed; only too few bytes throw.
  if (openedSize_ < kHeaderBytes + frameBytes * static_cast<uint64_t>(frameCount)) {
    throw error_t("SER frame is truncated");
  }
  log_file::global().message("ser '%s': %dx%d frames=%d depth=%d%s%s", path.c_str(), width,
                             height, frameCount, depth, cfa ? " bayer " : "", pattern.c_str());
}

void SerFile::decode(int index, FrameFile& out) const {
  if (index < 0 || index >= frameCount) throw error_t("SER frame %d is out of range", index);
  frameAlloc(out, width, height);
  out.channels = channels;
  out.frames = frameCount;
  if (cfa) {
    out.cfa = true;
    out.phaseX = phaseX;
    out.phaseY = phaseY;
    out.pattern = pattern;
  }
  const uint64_t rowBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(channels * bytesPerSample);
  // For example, 1 MiB over 1280-byte rows (640 mono, 16-bit) gives 819 rows, clamped to a 480-row
  // height: one read.
  const int chunkRows = static_cast<int>(std::clamp<uint64_t>(kReadBytes / rowBytes, 1, uint64_t(height)));
  const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(chunkRows * rowBytes);
  const uint64_t start = kHeaderBytes + static_cast<uint64_t>(index) * frameBytes;
  bool read = true;
  for (int row = 0; row < height; row += chunkRows) {
    const int rows = std::min(chunkRows, height - row);
    // Past the file's end now (it shrank) the read comes up short instead of faulting.
    read = readFileAt(file_.get(), start + uint64_t(row) * rowBytes, uint64_t(rows) * rowBytes, chunk.get());
    if (!read) break;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(rows);
    // Each block writes width times rows pixels, starting at that row's first pixel.
    float* dst = framePixel(out, 0, row);
    const uint8_t* src = chunk.get();
    if (channels == 1) {
      bytesPerSample == 1 ? decodeMono<1>(src, pixels, dst) : decodeMono<2>(src, pixels, dst);
    } else if (bgr) {
      bytesPerSample == 1 ? decodeColor<1, true>(src, pixels, dst) : decodeColor<2, true>(src, pixels, dst);
    } else {
      bytesPerSample == 1 ? decodeColor<1, false>(src, pixels, dst) : decodeColor<2, false>(src, pixels, dst);
    }
  }
  // Written during the read or before it, the bytes may belong to another video.
  if (changed()) throw error_t("'%s' changed since it was opened: open it again", path_.c_str());
  // A short read is reported only after the change check, so a file that shrank reports as
  // changed.
  if (!read) throw error_t("failed to read '%s'", path_.c_str());
}

bool SerFile::changed() const {
  struct stat now {};
  // A path that can no longer be stat'ed counts as changed.
  if (::stat(path_.c_str(), &now) != 0) return true;
  return uint64_t(now.st_size) != openedSize_ || now.st_mtim.tv_sec != openedTime_.tv_sec ||
         now.st_mtim.tv_nsec != openedTime_.tv_nsec;
}

void readSer(const std::string& path, FrameFile& file) {
  const SerFile ser(path);
  ser.decode(0, file);
}

}  // namespace kelvo

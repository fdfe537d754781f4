#include "nodes/stacker/lightFingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/fileBytes.h"
#include "fileIO/sequence.h"
#include "nodes/stacker/stackerCacheDigest.h"

namespace kelvo {

namespace {

struct Range {
  uint64_t offset;
  uint64_t size;
};

// The parts of a file of `size` bytes that its fingerprint reads, in order.
std::vector<Range> sampledRanges(uint64_t size, uint64_t head) {
  if (size <= kWholeFingerprintBytes) return {{0, size}};
  std::vector<Range> ranges{{0, head}};
  const uint64_t span = size - head - kFingerprintBlock;
  for (int k = 0; k < kFingerprintBlocks; ++k) {
    uint64_t at = head + span * static_cast<uint64_t>(k) / (kFingerprintBlocks - 1);
    // Each block one page of the disk's cache; the last one ends with the file.
    if (k + 1 < kFingerprintBlocks) at -= at % kFingerprintBlock;
    ranges.push_back({at, kFingerprintBlock});
  }
  return ranges;
}

// Closes the descriptor however the read ends.
struct OpenFile {
  explicit OpenFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  // The size of a regular file; false for anything else.
  bool regularSize(uint64_t& size) const {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    size = static_cast<uint64_t>(info.st_size);
    return true;
  }
  const int fd;
};

// Starts reading the sampled parts into the system's cache without waiting for them.
void askAhead(const std::string& path, uint64_t head) {
  const OpenFile file(path);
  uint64_t size = 0;
  if (!file.regularSize(size)) return;
  for (const Range& range : sampledRanges(size, head)) {
    ::posix_fadvise(file.fd, static_cast<off_t>(range.offset), static_cast<off_t>(range.size), POSIX_FADV_WILLNEED);
  }
}

}  // namespace

uint64_t lightFingerprint(const std::string& path, uint64_t head) {
  const OpenFile file(path);
  uint64_t size = 0;
  if (!file.regularSize(size)) return 0;
  const std::vector<Range> ranges = sampledRanges(size, head);
  // Only the sampled pages: the system's read-ahead would fetch far more of a large file.
  if (ranges.size() > 1) ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_RANDOM);
  BytesDigest digest;
  digest.add(&size, sizeof size);
  std::vector<uint8_t> bytes;
  for (const Range& range : ranges) {
    bytes.resize(range.size);
    if (!readFileAt(file.fd, range.offset, range.size, bytes.data())) return 0;
    digest.add(bytes.data(), bytes.size());
  }
  return digest.value();
}

std::vector<uint64_t> lightFingerprints(const Sequence& lights, uint64_t head) {
  // Asked this many files ahead of the one read: the disk has many reads to order,
  // and a long list of lights does not fill the cache before its first are read.
  constexpr size_t kAhead = 32;
  const std::vector<std::string>& paths = lights.paths();
  for (size_t i = 0; i < std::min(kAhead, paths.size()); ++i) askAhead(paths[i], head);
  std::vector<uint64_t> prints;
  prints.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i + kAhead < paths.size()) askAhead(paths[i + kAhead], head);
    prints.push_back(lightFingerprint(paths[i], head));
  }
  return prints;
}

uint64_t wholeFileDigest(const std::string& path) {
  const OpenFile file(path);
  uint64_t size = 0;
  if (!file.regularSize(size)) return 0;
  ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  BytesDigest digest;
  digest.add(&size, sizeof size);
  constexpr uint64_t kPiece = uint64_t(1) << 20;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min(size, kPiece)));
  for (uint64_t at = 0; at < size; at += kPiece) {
    const uint64_t piece = std::min(kPiece, size - at);
    if (!readFileAt(file.fd, at, piece, bytes.data())) return 0;
    digest.add(bytes.data(), static_cast<size_t>(piece));
  }
  return digest.value();
}

}  // namespace kelvo

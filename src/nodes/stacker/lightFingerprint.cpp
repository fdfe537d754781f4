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
std::vector<Range> sampledRanges(uint64_t size) {
  if (size <= kWholeFingerprintBytes) return {{0, size}};
  std::vector<Range> ranges{{0, kFingerprintHead}};
  const uint64_t span = size - kFingerprintHead - kFingerprintBlock;
  for (int k = 0; k < kFingerprintBlocks; ++k) {
    uint64_t at = kFingerprintHead + span * static_cast<uint64_t>(k) / (kFingerprintBlocks - 1);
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
void askAhead(const std::string& path) {
  const OpenFile file(path);
  uint64_t size = 0;
  if (!file.regularSize(size)) return;
  for (const Range& range : sampledRanges(size)) {
    ::posix_fadvise(file.fd, static_cast<off_t>(range.offset), static_cast<off_t>(range.size), POSIX_FADV_WILLNEED);
  }
}

}  // namespace

uint64_t lightFingerprint(const std::string& path) {
  const OpenFile file(path);
  uint64_t size = 0;
  if (!file.regularSize(size)) return 0;
  const std::vector<Range> ranges = sampledRanges(size);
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

std::vector<uint64_t> lightFingerprints(const Sequence& lights) {
  // Asked this many files ahead of the one read: the disk has many reads to order,
  // and a long list of lights does not fill the cache before its first are read.
  constexpr size_t kAhead = 32;
  const std::vector<std::string>& paths = lights.paths();
  for (size_t i = 0; i < std::min(kAhead, paths.size()); ++i) askAhead(paths[i]);
  std::vector<uint64_t> prints;
  prints.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i + kAhead < paths.size()) askAhead(paths[i + kAhead]);
    prints.push_back(lightFingerprint(paths[i]));
  }
  return prints;
}

}  // namespace kelvo

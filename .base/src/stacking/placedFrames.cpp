/*
 * Caches each frame's placed values after its first pass. Frames fill memory up to the budget; the
 * rest are appended to one scratch file at growing offsets, and once the scratch file fails, every
 * later frame over the budget is refused. begin must come first, because it sets the pixel count
 * that keep and fetch use for every frame.
 */
#include "stacking/placedFrames.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/error.h"
#include "common/log.h"

namespace kelvo {

namespace {

// Whether red, green and blue are the same bits at every pixel.
bool isMono(const float* values, uint64_t pixels) {
  // The comparison is bitwise, so 0.0 against -0.0 counts as colour, and two NaNs with the same
  // bits count as mono.
  for (uint64_t i = 0; i < pixels; ++i) {
    const float* p = values + 3 * i;
    if (std::memcmp(p, p + 1, sizeof(float)) != 0 || std::memcmp(p, p + 2, sizeof(float)) != 0) return false;
  }
  return true;
}

void writeAll(int fd, const void* data, uint64_t bytes, uint64_t offset) {
  const char* at = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::pwrite(fd, at, bytes, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A pwrite that returns 0 makes no progress, so it is reported as a full disk instead of
    // looping; a short write continues at the advanced offset.
    if (n <= 0) throw error_t("cannot write the scratch file: %s", n < 0 ? std::strerror(errno) : "disk full");
    at += n;
    bytes -= static_cast<uint64_t>(n);
    offset += static_cast<uint64_t>(n);
  }
}

void readAll(int fd, void* data, uint64_t bytes, uint64_t offset) {
  char* at = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::pread(fd, at, bytes, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes means the file ended before all of the frame's bytes were read.
    if (n <= 0) throw error_t("cannot read the scratch file: %s", n < 0 ? std::strerror(errno) : "file is short");
    at += n;
    bytes -= static_cast<uint64_t>(n);
    offset += static_cast<uint64_t>(n);
  }
}

}  // namespace

PlacedFrames::PlacedFrames(uint64_t memoryBudget) : budget_(memoryBudget) {}

PlacedFrames::~PlacedFrames() { release(); }

void PlacedFrames::begin(int count, uint64_t pixels) {
  release();
  pixels_ = pixels;
  frames_.resize(count > 0 ? static_cast<size_t>(count) : 0);
}

PlacedFrames::Frame& PlacedFrames::frame(int k) {
  if (k < 0 || static_cast<size_t>(k) >= frames_.size()) throw error_t("placed frame %d is out of range", k);
  return frames_[static_cast<size_t>(k)];
}

const PlacedFrames::Frame& PlacedFrames::frame(int k) const {
  if (k < 0 || static_cast<size_t>(k) >= frames_.size()) throw error_t("placed frame %d is out of range", k);
  return frames_[static_cast<size_t>(k)];
}

bool PlacedFrames::kept(int k) const {
  return k >= 0 && static_cast<size_t>(k) < frames_.size() && frames_[static_cast<size_t>(k)].kept;
}

bool PlacedFrames::refused(int k) const {
  return k >= 0 && static_cast<size_t>(k) < frames_.size() && frames_[static_cast<size_t>(k)].refused;
}

void PlacedFrames::openScratch() {
  // The file is opened at most once until release, and later frames append to the same descriptor.
  if (scratch_ >= 0) return;
  std::error_code failed;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(failed);
  if (failed) throw error_t("cannot write the scratch file: %s", failed.message().c_str());
  // Without a name from the start where the file system allows; else named privately
  // and unlinked at once.
  scratch_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (scratch_ >= 0) return;
  std::string name = (folder / "kelvo-placed-XXXXXX").string();
  // mkostemp fills in the six X's in name's own buffer; the name is then unlinked, so only the
  // descriptor holds the file.
  scratch_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (scratch_ < 0) throw error_t("cannot write the scratch file: %s", std::strerror(errno));
  ::unlink(name.c_str());
}

bool PlacedFrames::keep(int k, float* values) {
  Frame& kept = frame(k);
  // A frame that is already kept is left as it is, and values are not compacted.
  if (kept.kept) return true;
  kept.channels = isMono(values, pixels_) ? 1 : 3;
  if (kept.channels == 1) {
    // The in-place forward copy works because the source index 3i is never before i, so no value
    // is overwritten before it is read.
    for (uint64_t i = 0; i < pixels_; ++i) values[i] = values[3 * i];
  }
  const uint64_t count = pixels_ * static_cast<uint64_t>(kept.channels);
  const uint64_t bytes = count * sizeof(float);
  // Example: 24e6 mono pixels take 96e6 bytes and three channels take 288e6; a frame goes to
  // memory only while the running total stays within the budget.
  if (memoryBytes_ + bytes <= budget_) {
    kept.values.assign(values, values + count);
    memoryBytes_ += bytes;
  } else {
    try {
      // After the first failure no further attempt is made, so the warning is logged once and
      // every later frame over the budget is refused.
      if (!scratchFailed_) {
        openScratch();
        kept.offset = fileBytes_;
        writeAll(scratch_, values, bytes, kept.offset);
      }
    } catch (const error_t& e) {
      // A full or missing temporary folder must not end the integration: the frames
      // that do not fit are loaded and placed again in each pass, as before.
      log_file::global().warning("[stacker] %s; frames that do not fit in memory are loaded again in each pass",
                                 e.what());
      scratchFailed_ = true;
    }
    if (scratchFailed_) {
      kept.refused = true;
      return false;
    }
    // fileBytes_ is the next frame's offset and advances only after a complete write.
    fileBytes_ += bytes;
  }
  kept.kept = true;
  return true;
}

int PlacedFrames::fetch(int k, float* into) const {
  const Frame& kept = frame(k);
  if (!kept.kept) throw error_t("placed frame %d is not kept", k);
  const uint64_t bytes = pixels_ * static_cast<uint64_t>(kept.channels) * sizeof(float);
  if (!kept.values.empty()) {
    std::memcpy(into, kept.values.data(), bytes);
  } else {
    readAll(scratch_, into, bytes, kept.offset);
  }
  return kept.channels;
}

void PlacedFrames::release() {
  frames_.clear();
  memoryBytes_ = 0;
  fileBytes_ = 0;
  if (scratch_ >= 0) ::close(scratch_);
  scratch_ = -1;
  // The next begin may try the scratch file again.
  scratchFailed_ = false;
}

}  // namespace kelvo

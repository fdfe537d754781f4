/*
 * Maps a whole regular file read-only and keeps its descriptor open beside the mapping until
 * reset. The constructor opens the file, checks it with fstat, then maps it, closing the
 * descriptor on each failure before throwing. Moves hand over both the mapping and the descriptor
 * and leave the source empty, so only one object unmaps a given mapping.
 */
#include "common/ifile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "common/error.h"

namespace kelvo {

IFile::IFile(const std::string& path) {
  // An empty path is refused before any system call, with the same message as a failed open.
  if (path.empty()) throw error_t("failed to open '%s'", path.c_str());
  // Non-blocking open: a named pipe given as a path must fail, not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw error_t("failed to open '%s'", path.c_str());
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    throw error_t("failed to read '%s'", path.c_str());
  }
  // Only regular files of at least one byte are mapped: mmap with length zero fails, and a
  // directory, pipe or device gives no usable st_size.
  if (!S_ISREG(status.st_mode) || status.st_size <= 0) {
    ::close(fd);
    throw error_t("failed to map '%s'", path.c_str());
  }
  void* base = ::mmap(nullptr, status.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (base == MAP_FAILED) {
    ::close(fd);
    throw error_t("failed to map '%s'", path.c_str());
  }
  base_ = base;
  data_ = static_cast<const uint8_t*>(base);
  size_ = static_cast<uint64_t>(status.st_size);
  fd_ = fd;
}

IFile::~IFile() { reset(); }

IFile::IFile(IFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      base_(std::exchange(other.base_, nullptr)),
      fd_(std::exchange(other.fd_, -1)) {}

IFile& IFile::operator=(IFile&& other) noexcept {
  // Without this guard, a self-move would reset and unmap the very mapping it is about to take
  // back.
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    base_ = std::exchange(other.base_, nullptr);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// A second call, or a call on a default-constructed or moved-from object, finds base_ null and fd_
// -1 and does nothing.
void IFile::reset() {
  if (base_) ::munmap(base_, size_);
  if (fd_ >= 0) ::close(fd_);
  data_ = nullptr;
  size_ = 0;
  base_ = nullptr;
  fd_ = -1;
}

}  // namespace kelvo

/*
 * Reads whole files under a byte limit, optionally refusing symbolic links, and turns refused
 * reads into messages. It also checks and rejects non-regular cache paths, writes whole files, and
 * reads a byte range at an offset. Every descriptor opened here is closed before its function
 * returns.
 */
#include "common/fileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.h"
#include "common/format.h"

namespace kelvo {

namespace {

// Picks the largest unit that divides the size exactly: 3145728 gives "3 MiB", 2048 gives "2 KiB",
// and 1536 stays "1536 bytes".
std::string sizeText(uint64_t bytes) {
  if (bytes >= kMiB && bytes % kMiB == 0) return format_string("%llu MiB", static_cast<unsigned long long>(bytes / kMiB));
  if (bytes >= kKiB && bytes % kKiB == 0) return format_string("%llu KiB", static_cast<unsigned long long>(bytes / kKiB));
  return format_string("%llu bytes", static_cast<unsigned long long>(bytes));
}

}  // namespace

FileRead readFileBytes(const std::string& path, std::vector<char>& bytes, const FileLimits& limits) {
  bytes.clear();
  // Without O_NONBLOCK opening a pipe would wait for a writer forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (limits.followLinks ? 0 : O_NOFOLLOW));
  // With O_NOFOLLOW, ELOOP means the last path component is a symbolic link, so only then is kLink
  // reported instead of a plain open failure.
  if (fd < 0) return !limits.followLinks && errno == ELOOP ? FileRead::kLink : FileRead::kOpenFailed;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return FileRead::kReadFailed;
  }
  if (static_cast<uint64_t>(status.st_size) > limits.maxBytes) {
    ::close(fd);
    return FileRead::kTooLarge;
  }
  // The size is a hint only: the file may change while it is read, and may not grow
  // past the limit meanwhile.
  size_t size = 0;
  // The extra byte lets a file of exactly the stated size finish with one zero-length read,
  // without doubling the buffer; a stated size of 0 starts at 4096 bytes.
  bytes.resize(status.st_size > 0 ? static_cast<size_t>(status.st_size) + 1 : 4096);
  for (;;) {
    if (size == bytes.size()) {
      // A full buffer already past the limit ends the read. With a limit of 10 and a stated size
      // of 5, the buffer starts at 6 bytes; a growing file fills it, it doubles to 12, and filling
      // 12 bytes refuses the file.
      if (size > limits.maxBytes) {
        ::close(fd);
        bytes.clear();
        return FileRead::kTooLarge;
      }
      bytes.resize(bytes.size() * 2);
    }
    const ssize_t got = ::read(fd, bytes.data() + size, bytes.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      bytes.clear();
      return FileRead::kReadFailed;
    }
    if (got == 0) break;
    size += static_cast<size_t>(got);
  }
  ::close(fd);
  // The read can end after passing the limit without filling the buffer, so the byte count is
  // checked once more.
  if (size > limits.maxBytes) {
    bytes.clear();
    return FileRead::kTooLarge;
  }
  bytes.resize(size);
  return FileRead::kRead;
}

std::string refusedReadMessage(FileRead result, const std::string& path, const FileLimits& limits) {
  if (result == FileRead::kLink) return "symbolic link refused: " + path;
  if (result == FileRead::kTooLarge) return "file too large: " + path + " (more than " + sizeText(limits.maxBytes) + ")";
  return {};
}

bool isCacheFile(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

void refuseLinkedCacheFile(const std::string& path) {
  struct stat status;
  // A path that names nothing, or a regular file, passes without an exception.
  if (::lstat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return;
  // Empty limits suffice because the kLink message never uses them.
  if (S_ISLNK(status.st_mode)) throw error_t("%s", refusedReadMessage(FileRead::kLink, path, {}).c_str());
  throw error_t("not a regular file: %s", path.c_str());
}

bool writeFileBytes(const std::string& path, const void* bytes, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const char* next = static_cast<const char*>(bytes);
  bool ok = true;
  while (size > 0) {
    const ssize_t written = ::write(fd, next, size);
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure, so the loop cannot spin forever.
    if (written <= 0) {
      ok = false;
      break;
    }
    next += written;
    size -= static_cast<size_t>(written);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool readFileAt(int fd, uint64_t offset, uint64_t bytes, void* target) {
  auto* at = static_cast<uint8_t*>(target);
  while (bytes > 0) {
    const ssize_t got = ::pread(fd, at, bytes, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before all the requested bytes were read.
    if (got <= 0) return false;
    at += got;
    offset += static_cast<uint64_t>(got);
    bytes -= static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace kelvo

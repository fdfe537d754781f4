#include "common/fileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kelvo {

bool readFileBytes(const std::string& path, std::vector<char>& bytes) {
  bytes.clear();
  // Without O_NONBLOCK opening a pipe would wait for a writer forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return false;
  }
  // The size is a hint only: the file may change while it is read.
  size_t size = 0;
  bytes.resize(status.st_size > 0 ? static_cast<size_t>(status.st_size) + 1 : 4096);
  for (;;) {
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(fd, bytes.data() + size, bytes.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      bytes.clear();
      return false;
    }
    if (got == 0) break;
    size += static_cast<size_t>(got);
  }
  ::close(fd);
  bytes.resize(size);
  return true;
}

bool writeFileBytes(const std::string& path, const void* bytes, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const char* next = static_cast<const char*>(bytes);
  bool ok = true;
  while (size > 0) {
    const ssize_t written = ::write(fd, next, size);
    if (written < 0 && errno == EINTR) continue;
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

}  // namespace kelvo

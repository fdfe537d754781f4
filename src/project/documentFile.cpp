#include "project/documentFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/error.h"

namespace kelvo {

namespace {

// Reads the whole open descriptor; false on a read error (a folder included).
bool readAll(int fd, std::vector<uint8_t>& bytes) {
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

bool writeAll(int fd, const uint8_t* next, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

json::value readBsonFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw error_t("failed to open %s", path.c_str());
  std::vector<uint8_t> bytes;
  const bool read = readAll(fd, bytes);
  ::close(fd);
  if (!read) throw error_t("failed to read %s", path.c_str());
  if (bytes.empty()) throw error_t("empty BSON document: %s", path.c_str());
  json::value document;
  std::string error;
  if (!json::value::bson_reader::parse_data(bytes.data(), bytes.size(), document, &error))
    throw error_t("%s", error.c_str());
  return document;
}

void writeFileAtomically(const std::string& path, const void* bytes, size_t size) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);

  const std::string temporary = path + ".tmp";
  // A leftover temporary (or a link by that name) is replaced, not written through.
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw error_t("failed to write %s", path.c_str());
  struct stat existing;
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) ::fchmod(fd, existing.st_mode & 07777);

  bool written = writeAll(fd, static_cast<const uint8_t*>(bytes), size);
  // On disk before the rename, so a crash leaves the old file or the whole new one.
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  if (!written) {
    ::unlink(temporary.c_str());
    throw error_t("failed to write %s", path.c_str());
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw error_t("failed to replace %s", path.c_str());
  }
}

}  // namespace kelvo

/*
 * Reads whole files into memory and replaces files in one step. readDocumentBytes opens without
 * blocking, accepts only a regular file and reads to its end; readBsonFile parses those bytes as
 * BSON. writeFileAtomically makes the parent folders and turns replaceFile's outcomes into errors.
 */
#include "project/documentFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/replacingFile.h"

namespace kelvo {

namespace {

// Reads the whole open descriptor; false on a read error.
bool readAll(int fd, std::vector<uint8_t>& bytes) {
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried, not reported.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

}  // namespace

std::vector<uint8_t> readDocumentBytes(const std::string& path) {
  // Without O_NONBLOCK opening a pipe would wait for a writer forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw error_t("failed to open %s", path.c_str());
  struct stat status;
  std::vector<uint8_t> bytes;
  // The type is checked on the open descriptor, so it is the file actually read; a folder or pipe
  // fails and the descriptor is closed before throwing.
  const bool read = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && readAll(fd, bytes);
  ::close(fd);
  if (!read) throw error_t("failed to read %s", path.c_str());
  return bytes;
}

json::value readBsonFile(const std::string& path) {
  const std::vector<uint8_t> bytes = readDocumentBytes(path);
  // An empty file is rejected before the parser sees it.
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

  switch (replaceFile(path, bytes, size)) {
    case ReplacingFile::kReplaced: return;
    case ReplacingFile::kWriteFailed: throw error_t("failed to write %s", path.c_str());
    case ReplacingFile::kRenameFailed: throw error_t("failed to replace %s", path.c_str());
  }
}

}  // namespace kelvo

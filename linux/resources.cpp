/*
 * Finds and reads files in the resources directory beside the running executable. resourcePath
 * gives an empty path when executableDir is unknown. isRegularFile turns that, or anything that is
 * not a regular file, into false without throwing. resourceExists only checks. loadResource reads
 * the whole file into memory and throws on any failure.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.h"
#include "common/platform.h"
#include "common/uniqueFd.h"

namespace kelvo {
namespace {

// The build fills resources/ beside every binary (the application and each test).
std::filesystem::path resourcePath(const char* name) {
  const std::filesystem::path dir = executableDir();
  if (dir.empty()) return {};
  return dir / "resources" / name;
}

bool isRegularFile(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload reports failure as false instead of throwing.
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

bool resourceExists(const char* name) {
  if (!name || !*name) return false;
  return isRegularFile(resourcePath(name));
}

std::vector<uint8_t> loadResource(const char* name) {
  if (!name || !*name) throw error_t("resource name is empty");
  const std::filesystem::path path = resourcePath(name);
  if (!isRegularFile(path)) throw error_t("resource not found: %s", name);
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) throw error_t("resource not found: %s", name);
  struct stat info;
  // A zero-length file is refused like a failed fstat.
  if (::fstat(file.get(), &info) != 0 || info.st_size <= 0) throw error_t("resource %s is empty", name);

  std::vector<uint8_t> bytes(size_t(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  // A read that returns 0 or fails before the size from fstat is reached ends the loop, and this
  // check rejects the file.
  if (done < bytes.size()) throw error_t("resource not found: %s", name);
  return bytes;
}

}  // namespace kelvo

/*
 * Finds the program's folder from /proc/self/exe and the per-user data folder from the XDG or HOME
 * variables, and makes uniquely named temporary folders with mkdtemp.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/error.h"
#include "common/platform.h"

namespace kelvo {
namespace {

constexpr size_t kFirstPathBuffer = 1024;
constexpr size_t kLongestPathBuffer = size_t(1) << 16;

}  // namespace

std::filesystem::path executableDir() {
  // readlink does not say how long the link is: grow until it fits.
  for (std::string buffer(kFirstPathBuffer, '\0'); buffer.size() <= kLongestPathBuffer;
       buffer.resize(buffer.size() * 2)) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // A result as long as the buffer may have been cut short, so the loop doubles the buffer:
    // 1024, 2048 and on up to 65536, then gives up.
    if (size_t(n) < buffer.size()) {
      buffer.resize(size_t(n));
      return std::filesystem::path(buffer).parent_path();
    }
  }
  return {};
}

std::filesystem::path appDataDir() {
  // Relative values are invalid for the XDG variables and are ignored.
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && dataHome[0] == '/') return std::filesystem::path(dataHome) / "Kelvo";
  const char* home = std::getenv("HOME");
  // Without an absolute XDG_DATA_HOME, the XDG default under HOME is used; if neither is absolute,
  // the result is an empty path.
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share" / "Kelvo";
  return {};
}

std::filesystem::path makePrivateTempFolder(const std::string& prefix) {
  std::error_code error;
  std::filesystem::path parent = std::filesystem::temp_directory_path(error);
  if (error) parent = "/tmp";
  std::string name = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so name then holds the created folder's path.
  if (!::mkdtemp(name.data())) {
    throw error_t("cannot create %s: %s", name.c_str(), std::generic_category().message(errno).c_str());
  }
  return name;
}

}  // namespace kelvo

#include <unistd.h>

#include <cstdlib>
#include <string>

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
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share" / "Kelvo";
  return {};
}

}  // namespace kelvo

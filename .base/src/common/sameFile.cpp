/*
 * Decides whether two paths name one file: by file identity when both exist, otherwise by resolved
 * path text.
 */
#include "common/sameFile.h"

#include <filesystem>
#include <system_error>

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// On failure each step falls back: to the path as written if absolute fails, and to its lexical
// normal form if weakly_canonical fails.
fs::path resolved(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  fs::path real = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : real;
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code error;
  if (fs::exists(a, error) && fs::exists(b, error)) {
    const bool same = fs::equivalent(a, b, error);
    if (!error) return same;
  }
  return resolved(a) == resolved(b);
}

}  // namespace kelvo

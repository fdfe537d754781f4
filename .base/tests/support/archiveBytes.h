#pragma once
// Files as bytes and folders zipped by bsdtar, for the installers' tests. Test thread.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "common/platform.h"

namespace kelvo::test {

inline std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The folder zipped by bsdtar, as bytes.
inline std::string zipFolder(const std::filesystem::path& folder, const std::filesystem::path& zip) {
  const std::atomic<bool> never{false};
  const ProcessResult made =
      runProcess("/usr/bin/bsdtar", {"--format", "zip", "-cf", zip.string(), "-C", folder.string(), "."}, {}, never);
  if (made.exitCode != 0) throw std::runtime_error("bsdtar failed: " + made.output);
  return readBytes(zip);
}

}  // namespace kelvo::test

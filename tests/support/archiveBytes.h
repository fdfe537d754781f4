#pragma once
// Files as bytes, folders zipped by bsdtar and listed by name, for the installers'
// tests. Test thread.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/platform.h"

namespace kelvo::test {

inline std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The names of the entries directly inside folder, sorted; none when it is missing.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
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

#pragma once
// Keeps settings, flows and project caches of a benchmark binary out of the user's
// folders: a fresh temporary folder as XDG_DATA_HOME for the binary's life, removed
// at exit. Define one at namespace scope before anything reads the data folder.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kelvo::bench {

struct TemporaryDataHome {
  TemporaryDataHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data())) {
      path = pattern;
      ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
  }
  ~TemporaryDataHome() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TemporaryDataHome(const TemporaryDataHome&) = delete;
  TemporaryDataHome& operator=(const TemporaryDataHome&) = delete;

  std::string path;  // empty when no folder could be made
};

}  // namespace kelvo::bench

#pragma once
// Gives the application data folder (appDataDir) a fresh empty temporary folder for
// the guard's life, then restores the previous one. Test thread only.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/platform.h"
#include "testData.h"

namespace kelvo::test {

class ScopedAppData {
public:
  ScopedAppData() {
    if (const char* previous = ::getenv("XDG_DATA_HOME")) previous_ = previous;
    ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }
  ~ScopedAppData() {
    if (previous_) {
      ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  ScopedAppData(const ScopedAppData&) = delete;
  ScopedAppData& operator=(const ScopedAppData&) = delete;

  // appDataDir() while the guard lives.
  std::filesystem::path folder() const { return appDataDir(); }

private:
  TempDir dir_;
  std::optional<std::string> previous_;
};

}  // namespace kelvo::test

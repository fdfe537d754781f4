#pragma once
// Gives the application data folder (appDataDir) a fresh empty temporary folder for
// the guard's life, then restores the previous one; what counts as installed is read
// again each time. Test thread only.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/installedState.h"
#include "common/platform.h"
#include "testData.h"

namespace kelvo::test {

class ScopedAppData {
public:
  ScopedAppData() {
    if (const char* previous = ::getenv("XDG_DATA_HOME")) previous_ = previous;
    ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    InstalledState::refreshAll();
  }
  ~ScopedAppData() {
    if (previous_) {
      ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    InstalledState::refreshAll();
  }
  ScopedAppData(const ScopedAppData&) = delete;
  ScopedAppData& operator=(const ScopedAppData&) = delete;

  // appDataDir() while the guard lives.
  std::filesystem::path folder() const { return appDataDir(); }

private:
  TempDir dir_;
  std::optional<std::string> previous_;
};

// Leaves the process without an application data folder for the guard's life (both
// XDG_DATA_HOME and HOME relative), then restores both, reading again what counts as
// installed each time. Test thread only.
class ScopedNoAppData {
public:
  ScopedNoAppData() : data_(keep("XDG_DATA_HOME")), home_(keep("HOME")) {
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", "relative", 1);
    InstalledState::refreshAll();
  }
  ~ScopedNoAppData() {
    restore("XDG_DATA_HOME", data_);
    restore("HOME", home_);
    InstalledState::refreshAll();
  }
  ScopedNoAppData(const ScopedNoAppData&) = delete;
  ScopedNoAppData& operator=(const ScopedNoAppData&) = delete;

private:
  static std::optional<std::string> keep(const char* name) {
    const char* value = ::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::optional<std::string> data_, home_;
};

}  // namespace kelvo::test

#pragma once
// Settings: the application's configuration, two integers kept in "settings.json" in
// the application data folder: the worker thread count and the project cache limit.
// One process-wide instance is read from the file on first use (current()); the
// settings panel changes it and writes it back with save().
//
// Reading never fails: a missing file is created with the defaults, a malformed one
// or one that is not a regular file is logged and ignored for the run (left as it is
// until the user applies a change).
// Numbers read from the file are clamped to the 32-bit range before conversion.
// current() may be called first from any thread (function-local static); afterwards
// the instance is read and written on the user-interface thread only.
#include <cstdint>
#include <filesystem>

#include "common/json.h"

namespace kelvo {

struct Settings {
  static constexpr int32_t kDefaultThreadPool = 0;
  static constexpr int32_t kDefaultDiskCacheGb = 16;

  int32_t threadPool = kDefaultThreadPool;    // 0 or less: one worker per hardware thread
  int32_t diskCacheGb = kDefaultDiskCacheGb;  // 0 or less: no limit

  // The process-wide settings, read from appDataDir() on the first call.
  static Settings& current();

  // The settings of "settings.json" in `folder` (creating the file with the defaults
  // when there is none); an empty folder, or something other than a regular file at
  // the path (a pipe, a device, a folder), logs a warning and gives the defaults.
  static Settings read(const std::filesystem::path& folder);

  // Writes current values to appDataDir(); nothing without that folder.
  void save() const;
  // The same into `folder`, replacing the file atomically; a failure is logged as a
  // warning, leaves the earlier file as it was and gives false.
  bool saveTo(const std::filesystem::path& folder) const;

  // The pool's worker count for a setting and a hardware thread count: 0 (one worker
  // per hardware thread) for a setting of 0 or less, else the smaller of the two.
  static size_t workerCount(int32_t setting, size_t hardwareThreads);
  // The cache limit in bytes (0: no limit), computed in 64 bits.
  static uint64_t cacheLimitBytes(int32_t gigabytes);
};

// The member as a 32-bit integer: `fallback` when the root is not an object, the key
// is missing or the member is not a number (a NaN double included); doubles are
// truncated toward zero and, like 64-bit integers, held to the 32-bit range.
int32_t settingsNumber(const json::value& root, const char* key, int32_t fallback);

}  // namespace kelvo

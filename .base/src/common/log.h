#pragma once
// log_file: the process-wide log. Each line is "<time> [<thread>] <prefix><message>",
// written with one call and flushed, so lines of different threads never interleave.
// Levels: 0 silent, 1 errors, 2 adds warnings, 3 adds information.
// Any thread may log, open or close; the log never throws and never fails its caller.
// Lines share the file under a reader lock, so that opening or closing it (a test's
// capture while the program's threads log) waits for the lines being written instead
// of pulling the file from under them.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <shared_mutex>

namespace kelvo {

class log_file {
public:
  static log_file& global();

  ~log_file();
  log_file(const log_file&) = delete;
  log_file& operator=(const log_file&) = delete;

  // Level and echo are kept even when the file cannot be opened.
  bool open(const char* path, uint32_t level, bool echo, bool truncate);
  void close();

  uint32_t level() const { return level_.load(std::memory_order_relaxed); }
  bool echo() const { return echo_.load(std::memory_order_relaxed); }

  // One line with the given prefix ("<ERROR> ", "<WARNING> " or none); no level test.
  void detail(const char* prefix, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Level-tested shortcuts.
  void message(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void error(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
  log_file() = default;
  void write(const char* prefix, const char* format, va_list args);
  void closeLocked();

  std::shared_mutex mutex_;  // shared by the lines written, exclusive to open and close
  FILE* file_ = nullptr;     // guarded by mutex_
  std::atomic<uint32_t> level_{4};
  std::atomic<bool> echo_{true};
};

// Information line "<path> written, <MiB>MB, <seconds>s" after an image file is written.
void log_file_written(const char* path, double seconds);

}  // namespace kelvo

/*
 * Keeps one process-wide log file. Open and close hold the mutex exclusively, while writers format
 * into per-thread buffers and hold it shared, so each line leaves as one write call. Lines carry
 * local time, the thread's name and an optional prefix. Messages need level 3, warnings level 2,
 * errors any non-zero level, and detail ignores the level.
 */
#include "common/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>
#include <mutex>

#include "common/threadName.h"

namespace kelvo {

log_file& log_file::global() {
  static log_file instance;
  return instance;
}

log_file::~log_file() { close(); }

bool log_file::open(const char* path, uint32_t level, bool echo, bool truncate) {
  std::unique_lock lock(mutex_);
  closeLocked();
  level_ = level;
  echo_ = echo;
  if (!path) return false;
  // "e": close-on-exec, so child processes never inherit the log.
  file_ = std::fopen(path, truncate ? "we" : "a+e");
  if (!file_) return false;
  std::fputs("\n----------------------------------\n", file_);
  // Flushed because later lines bypass stdio and write to the descriptor directly; left unflushed,
  // this separator could land after them.
  std::fflush(file_);
  return true;
}

void log_file::close() {
  std::unique_lock lock(mutex_);
  closeLocked();
}

void log_file::closeLocked() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void log_file::write(const char* prefix, const char* format, va_list args) {
  thread_local char message[4096];
  thread_local char timeText[64];
  thread_local char line[4096];
  // Messages longer than 4095 bytes are cut by vsnprintf.
  std::vsnprintf(message, sizeof message, format, args);
  const time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  std::strftime(timeText, sizeof timeText, "%Y-%m-%d %H:%M:%S", &local);
  int length = std::snprintf(line, sizeof line, "%s [%s] %s%s\n", timeText, getThreadName(),
                             prefix ? prefix : "", message);
  // Negative only on an encoding error, and the line is then dropped.
  if (length < 0) return;
  if (length >= static_cast<int>(sizeof line)) {
    // Cut, but still ended: otherwise the next line would run on from this one.
    length = sizeof line - 1;
    line[length - 1] = '\n';
  }
  // Shared, so writers run side by side; only open and close, which replace file_, wait for them
  // all.
  std::shared_lock lock(mutex_);
  // A failed write is dropped: the log never fails its caller.
  if (file_ && ::write(fileno(file_), line, length) < 0) {
  }
  if (echo_ && ::write(STDERR_FILENO, line, length) < 0) {
  }
}

// Always written, whatever the level.
void log_file::detail(const char* prefix, const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  write(prefix, format, args);
  va_end(args);
}

void log_file::message(const char* format, ...) {
  if (!format || level_ < 3) return;
  va_list args;
  va_start(args, format);
  write(nullptr, format, args);
  va_end(args);
}

void log_file::warning(const char* format, ...) {
  if (!format || level_ < 2) return;
  va_list args;
  va_start(args, format);
  write("<WARNING> ", format, args);
  va_end(args);
}

void log_file::error(const char* format, ...) {
  if (!format || level_ == 0) return;
  va_list args;
  va_start(args, format);
  write("<ERROR> ", format, args);
  va_end(args);
}

void log_file_written(const char* path, double seconds) {
  struct stat status;
  // With no path or a failed stat, the log reports 0.00MB.
  const double megabytes =
      (path && ::stat(path, &status) == 0) ? status.st_size / 1048576.0 : 0.0;
  log_file::global().message("%s written, %.2fMB, %.1fs", path ? path : "", megabytes, seconds);
}

}  // namespace kelvo

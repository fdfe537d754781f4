/*
 * Formats text and byte sizes into per-thread buffers and returns pointers that the next call of
 * the same function on that thread overwrites.
 */
#include "common/format.h"

#include <cstdarg>
#include <cstdio>

namespace kelvo {

const char* format_string(const char* format, ...) {
  thread_local char buffer[4096];
  // Cleared first so that a null format returns an empty string, not the previous result.
  buffer[0] = 0;
  if (!format) return buffer;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

const char* format_memsize(uint64_t bytes) {
  thread_local char buffer[32];
  constexpr double kKB = 1024.0;
  // Each tier divides by its power of 1024: 1536 bytes fails the first test, passes the second and
  // prints 1536 / 1024 = "1.50 KB".
  if (bytes < 1024ull) {
    std::snprintf(buffer, sizeof buffer, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1048576ull) {
    std::snprintf(buffer, sizeof buffer, "%.2f KB", bytes / kKB);
  } else if (bytes < 1073741824ull) {
    std::snprintf(buffer, sizeof buffer, "%.2f MB", bytes / (kKB * kKB));
  } else if (bytes < 1099511627776ull) {
    std::snprintf(buffer, sizeof buffer, "%.2f GB", bytes / (kKB * kKB * kKB));
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2f TB", bytes / (kKB * kKB * kKB * kKB));
  }
  return buffer;
}

}  // namespace kelvo

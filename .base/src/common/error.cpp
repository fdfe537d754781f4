/*
 * Formats an error_t message printf-style through a per-thread buffer, then copies it into the
 * exception.
 */
#include "common/error.h"

#include <cstdarg>
#include <cstdio>

namespace kelvo {

error_t::error_t(const char* format, ...) {
  if (!format) return;
  thread_local char buffer[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  message_ = buffer;
}

}  // namespace kelvo

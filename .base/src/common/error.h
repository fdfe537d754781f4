#pragma once
// error_t: the program's own exception, built printf-style. glibc declares a
// global "typedef int error_t", which is why everything lives in namespace kelvo.
// Owns a copy of its message (formatted in a per-thread buffer); any thread.
#include <exception>
#include <string>

namespace kelvo {

class error_t : public std::exception {
public:
  // The message is cut at 4095 characters; a null format gives an empty message.
  explicit error_t(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

}  // namespace kelvo

#pragma once
// Catching the message of a failure, for tests that check the system's error texts.
#include <exception>
#include <functional>
#include <string>

#include "common/error.h"

namespace kelvo::test {

// The message of the exception the action throws (an error_t or a standard one), or
// "(no error)" when it throws none.
inline std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace kelvo::test

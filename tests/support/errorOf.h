#pragma once
// Catching the message of a failure, for tests that check the system's error texts.
#include <functional>
#include <string>

#include "common/error.h"

namespace kelvo::test {

// The message of the error_t the action throws, or "(no error)" when it throws none.
// Any other exception passes through and fails the test.
inline std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const error_t& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace kelvo::test

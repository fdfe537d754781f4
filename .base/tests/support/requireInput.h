#pragma once
// Tests that need an input from outside (test data fetched by scripts/setup, a
// reference tool or Python module, an X display) skip without it on a developer's
// machine. Under CI (the environment variable CI is "true", as .ci/run sets it) the
// setup provides every input, so a missing one fails the test instead of letting the
// run pass without it. Probes of the machine itself (an IPv6 loopback, the system's
// certificate bundle, what the GPU can hold) are not inputs: they stay plain skips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kelvo::test {

// True when CI is "true": missing inputs are failures.
inline bool inputsRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// For an optional part of a test: `available` as it is; a missing input also adds a
// failure under CI.
inline bool inputAvailable(bool available, const std::string& what) {
  if (!available && inputsRequired()) ADD_FAILURE() << what << " missing under CI";
  return available;
}

}  // namespace kelvo::test

// Ends the test unless `available`: a skip, or under CI a failure. `message` is
// streamed, so it may chain with <<.
#define REQUIRE_INPUT(available, message)                                  \
  do {                                                                     \
    if (!(available)) {                                                    \
      if (::kelvo::test::inputsRequired()) {                               \
        GTEST_FAIL() << message << " (required under CI)";                 \
      } else {                                                             \
        GTEST_SKIP() << message;                                           \
      }                                                                    \
    }                                                                      \
  } while (false)

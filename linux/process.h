#pragma once
// Running a child program to its end with its output collected (runProcess and the
// file dialog share this; they differ in how much output they keep and whether
// standard error joins it).
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/platform.h"

namespace kelvo {

struct OutputCapture {
  // Each chunk read is kept while the output is at most this long, dropped after.
  size_t keepWhileAtMost = 0;
  // Standard error joins standard output; otherwise the child writes to the parent's.
  bool withStderr = true;
  // Written to the child's standard input, which then ends; at most kInputLimit bytes
  // (the socket holds that much, so writing never waits for the child).
  std::string input;
  static constexpr size_t kInputLimit = 16384;
};

// runProcess with the given capture; same failures, and "input for %s is too long".
ProcessResult runCaptured(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& workingDir, const std::atomic<bool>& cancel,
                          const OutputCapture& capture);

}  // namespace kelvo

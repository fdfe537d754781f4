#pragma once
// Running a child program to its end with its output collected (runProcess and the
// file dialog share this; they differ in how much output they keep and whether
// standard error joins it).
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/platform.h"

namespace kelvo {

struct OutputCapture {
  // Each chunk read is kept while the output is at most this long, dropped after.
  size_t keepWhileAtMost = 0;
  // Standard error joins standard output; otherwise the child writes to the parent's.
  bool withStderr = true;
};

// What the waiting thread keeps doing while the child runs: `serve` runs before the
// first wait, whenever `fd` (-1: none) has something to read, and at least every
// kServeIntervalMs, so that a window whose thread waits for a dialog still answers.
// It answers whether it read what `fd` had; while it does not, `fd` is not watched.
struct WhileWaiting {
  static constexpr int kServeIntervalMs = 100;
  int fd = -1;
  std::function<bool()> serve;
};

// The most a child is given on its standard input: the socket holds that much, so
// writing it never waits for the child.
inline constexpr size_t kProcessInputLimit = 16384;

// runProcess with the given capture; same failures. A non-empty input is written to
// the child's standard input, which then ends ("input for %s is too long" beyond
// kProcessInputLimit); otherwise the child shares the parent's. `meanwhile` is served
// until the child has ended.
ProcessResult runCaptured(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& workingDir, const std::atomic<bool>& cancel,
                          const OutputCapture& capture, const std::string& input = {},
                          const WhileWaiting& meanwhile = {});

}  // namespace kelvo

#pragma once
// Running kelvo-probe, which the build puts beside the test binaries, from the probe
// tests: through the shell, so arguments may quote, pipe and redirect.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/json.h"

namespace kelvo::test {

struct ProbeOutput {
  int code = -1;     // the exit status; -1 when the probe did not exit normally
  std::string text;  // standard output, and whatever the arguments redirect into it
};

// The probe's path, quoted for a shell command line.
inline std::string probeCommand() {
  const std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  return "'" + (dir / "kelvo-probe").string() + "'";
}

// Runs "kelvo-probe <arguments>", after the environment assignments given.
inline ProbeOutput runProbe(const std::string& arguments, const std::string& environment = {}) {
  ProbeOutput out;
  FILE* pipe = popen((environment + probeCommand() + " " + arguments).c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.text.append(buffer, n);
  const int status = pclose(pipe);
  out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The probe's output as JSON; text that does not parse fails the test.
inline json::value parseProbeJson(const std::string& text) {
  json::value value;
  std::string error;
  EXPECT_TRUE(value.from_string(text.c_str(), &error)) << error << "\n" << text;
  return value;
}

}  // namespace kelvo::test

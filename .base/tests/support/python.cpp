/*
 * Runs the system Python either on a script, returning its output, or on a one-line import probe.
 */
#include "python.h"

#include <atomic>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include "process.h"
#include "testData.h"

namespace kelvo::test {

namespace {

// Debian's Python with the arguments, to its end; standard error joins the output
// only when asked.
ProcessResult runSystemPython(const std::vector<std::string>& args, bool withStderr) {
  const std::atomic<bool> never{false};
  return runCaptured(kSystemPython, args, {}, never, {std::numeric_limits<size_t>::max(), withStderr});
}

}  // namespace

std::string runPython(const std::filesystem::path& script, const std::vector<std::string>& args) {
  std::vector<std::string> all = {script.string()};
  all.insert(all.end(), args.begin(), args.end());
  const ProcessResult result = runSystemPython(all, false);
  if (result.exitCode != 0) throw std::runtime_error("python failed: " + script.string());
  return result.output;
}

bool pythonHas(const std::vector<std::string>& modules) {
  std::string imports = "import sys";
  // Modules {"numpy", "scipy"} give "import sys, numpy, scipy"; with none, "import sys" alone
  // succeeds.
  for (const auto& module : modules) imports += ", " + module;
  // Any failed import makes Python exit non-zero, so the exit code alone decides.
  return runSystemPython({"-c", imports}, true).exitCode == 0;
}

}  // namespace kelvo::test

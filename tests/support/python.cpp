/*
 * Runs Python scripts and checks which modules the interpreter named by kSystemPython can import,
 * both through the shell. runPython wraps the script path and each argument with quoted, so the
 * shell hands them on as single words.
 */
#include "python.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "test_data.h"

namespace kelvo::test {

namespace {

// Each single quote closes the quoted text, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

std::string runPython(const std::filesystem::path& script, const std::vector<std::string>& args) {
  std::string command = std::string(kSystemPython) + " " + quoted(script.string());
  for (const auto& arg : args) command += " " + quoted(arg);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  const int status = pclose(pipe);
  // A failed pclose, a script ended by a signal or a nonzero exit all throw, so a caller never
  // gets partial output as a result.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("python failed: " + command);
  }
  return output;
}

// Builds one "import sys, a, b" line so a single interpreter run tries every module; errors go to
// /dev/null and only exit status 0 counts as true.
bool pythonHas(const std::vector<std::string>& modules) {
  std::string command = std::string(kSystemPython) + " -c 'import sys";
  for (const auto& module : modules) command += ", " + module;
  command += "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

}  // namespace kelvo::test

#pragma once
// Shared by the image format tests: file bytes, error capture, command output.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/error.h"

namespace kelvo::test {

inline std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The message of the error_t the action throws, or "(no error)".
inline std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const error_t& e) {
    return e.what();
  }
  return "(no error)";
}

// Standard output of a shell command, and whether it exited with 0.
inline bool runCommand(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (output) *output = text;
  return status == 0;
}

inline bool haveTool(const char* name) {
  return runCommand(std::string("command -v ") + name + " >/dev/null 2>&1");
}

}  // namespace kelvo::test

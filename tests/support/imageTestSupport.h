#pragma once
// Shared by the image format tests: file bytes, error capture (errorOf.h), command output,
// SER files.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "errorOf.h"

namespace kelvo::test {

inline std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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

// The fields of a SER file's 178-byte header that the tests vary.
struct SerHeader {
  uint32_t colorId = 0;
  int32_t littleEndian = 0;
  int32_t width = 2, height = 2, depth = 8, frames = 1;
};

// A SER file: the header, its fields little-endian, then the frames' bytes.
inline std::vector<uint8_t> serFileBytes(const SerHeader& h, const std::vector<uint8_t>& frames = {}) {
  std::vector<uint8_t> bytes(178 + frames.size(), 0);
  std::memcpy(bytes.data(), "LUCAM-RECORDER", 14);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(18, h.colorId);
  put(22, static_cast<uint32_t>(h.littleEndian));
  put(26, static_cast<uint32_t>(h.width));
  put(30, static_cast<uint32_t>(h.height));
  put(34, static_cast<uint32_t>(h.depth));
  put(38, static_cast<uint32_t>(h.frames));
  std::copy(frames.begin(), frames.end(), bytes.begin() + 178);
  return bytes;
}

// A 16-bit mono SER video: `frames` frames of width x height, every sample 9.
inline std::vector<uint8_t> serVideoBytes(int frames, int width = 64, int height = 48) {
  SerHeader h;
  h.width = width;
  h.height = height;
  h.depth = 16;
  h.frames = frames;
  return serFileBytes(h, std::vector<uint8_t>(size_t(width) * height * 2 * frames, 9));
}

// `bytes` written over the file in place (what an open descriptor or a mapping of it
// sees) with a modification time a second after its last one, as a capture program
// records again under the same name: a clock that has not moved yet would leave a file
// of the same size looking unchanged. False when the file had no time to start from.
inline bool writeOverLater(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return false;
  writeFileBytes(path, bytes);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace kelvo::test

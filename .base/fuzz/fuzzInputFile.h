#pragma once
// For fuzz targets whose reader takes a path: the input written to one file per
// process, on the memory file system when there is one.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

inline const std::string& fuzzInputFile(const uint8_t* data, size_t size, const char* extension) {
  static const std::string path = [&] {
    const std::filesystem::path dir =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    return (dir / ("kelvo-fuzz-" + std::to_string(::getpid()) + extension)).string();
  }();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  return path;
}

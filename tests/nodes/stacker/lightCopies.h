#pragma once
// Lights that look the same to a file list: a copy keeping the source's time (cp -p),
// a file given another file's time (touch -r) and a FITS picture mirrored top to
// bottom in place keeping its time. For the tests of knowing lights by what they hold.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kelvo::test {

// `file` takes the modification time of `reference`, as touch -r gives it.
inline void keepTimeOf(const std::filesystem::path& reference, const std::filesystem::path& file) {
  struct stat info {};
  ASSERT_EQ(::stat(reference.c_str(), &info), 0) << reference;
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// A copy keeping the source's modification time, as cp -p makes it.
inline void copyKeepingTime(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  keepTimeOf(from, to);
}

// Rewrites the FITS file's first `rows` rows of `rowBytes` after its header in the
// opposite order and gives it its modification time back: the same header, size,
// time and samples, another picture.
inline void mirrorRows(const std::filesystem::path& file, size_t rowBytes, size_t rows) {
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  size_t end = 0;
  while (end + 80 <= bytes.size() && bytes.compare(end, 3, "END") != 0) end += 80;
  const size_t data = (end / 2880 + 1) * 2880;
  ASSERT_LE(data + rowBytes * rows, bytes.size()) << file;
  for (size_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(bytes.begin() + std::ptrdiff_t(data + top * rowBytes),
                     bytes.begin() + std::ptrdiff_t(data + (top + 1) * rowBytes),
                     bytes.begin() + std::ptrdiff_t(data + bottom * rowBytes));
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

}  // namespace kelvo::test

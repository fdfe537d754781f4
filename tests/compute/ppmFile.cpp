/*
 * Reads a binary PPM (P6) into an RGBA float image. headerNumber parses width, height and maxval
 * in turn, skipping white space and comment lines. Each byte sample is then divided by 255, and
 * alpha stays 1.
 */
#include "ppmFile.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "common/error.h"

namespace kelvo::test {
namespace {

// The next header number, skipping white space and comments.
int headerNumber(const std::string& bytes, size_t& at) {
  while (at < bytes.size()) {
    if (bytes[at] == '#') {
      while (at < bytes.size() && bytes[at] != '\n') ++at;
    } else if (std::isspace(static_cast<unsigned char>(bytes[at]))) {
      ++at;
    } else {
      break;
    }
  }
  int value = 0, digits = 0;
  // At most nine digits are taken, so the value cannot overflow an int.
  while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) && digits < 9) {
    value = value * 10 + (bytes[at++] - '0');
    ++digits;
  }
  // Also thrown at the end of the data or on a non-digit such as a letter.
  if (digits == 0) throw error_t("ppm header is malformed");
  return value;
}

}  // namespace

RgbaImage readPpm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw error_t("cannot open %s", path.c_str());
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') throw error_t("not a binary ppm");
  size_t at = 2;
  const int width = headerNumber(bytes, at);
  const int height = headerNumber(bytes, at);
  const int maxval = headerNumber(bytes, at);
  ++at;  // the one white-space byte before the samples
  if (width < 1 || height < 1 || maxval != 255) throw error_t("unsupported ppm");
  const size_t samples = static_cast<size_t>(width) * height * 3;
  // For example, a 2 x 2 image needs 12 sample bytes after the header.
  if (bytes.size() < at + samples) throw error_t("ppm is truncated");
  RgbaImage image{width, height, std::vector<float>(static_cast<size_t>(width) * height * 4, 1.0f)};
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i)
    for (int c = 0; c < 3; ++c)
      image.pixels[i * 4 + c] = static_cast<uint8_t>(bytes[at + i * 3 + c]) / 255.0f;
  return image;
}

}  // namespace kelvo::test

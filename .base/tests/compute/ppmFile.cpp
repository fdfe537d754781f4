#include "ppmFile.h"

#include <fstream>
#include <iterator>
#include <string>

#include "common/error.h"
#include "pnm.h"

namespace kelvo::test {

RgbaImage readPpm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw error_t("cannot open %s", path.c_str());
  const Pnm ppm = parsePnm({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  if (ppm.channels != 3 || ppm.maxval != 255) throw error_t("unsupported ppm");
  const size_t pixels = static_cast<size_t>(ppm.width) * ppm.height;
  RgbaImage image{ppm.width, ppm.height, std::vector<float>(pixels * 4, 1.0f)};
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) image.pixels[i * 4 + c] = ppm.samples[i * 3 + c] / 255.0f;
  return image;
}

}  // namespace kelvo::test

/*
 * Produces reference pixels for the real fixtures by running a Python script that decodes the file
 * with astropy or pypng into a temporary directory, then reading the script's raw output back into
 * top-to-bottom RGBA floats. `referenceImage` sends `.png` files to the pypng path and every other
 * file to the FITS path. Both paths return false only when their Python modules are missing. When
 * the script's output has an unexpected shape or format they still return true, but leave `rgba`
 * empty, so a caller's size comparison fails.
 */
#include "sourceTestSupport.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "python.h"
#include "testData.h"

namespace kelvo::test {

namespace {

std::vector<uint8_t> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The value of an integer card of the first header block ("NAXIS1  = 440 / ...").
int headerNumber(const std::filesystem::path& file, const std::string& keyword) {
  std::ifstream in(file, std::ios::binary);
  std::string block(2880, '\0');
  in.read(block.data(), static_cast<std::streamsize>(block.size()));
  // A header block of 2880 bytes holds 36 cards of 80 columns each, so only the first 36 cards are
  // searched.
  for (size_t at = 0; at + 80 <= block.size(); at += 80) {
    const std::string card = block.substr(at, 80);
    // The keyword is padded with spaces and cut to 8 columns, so "NAXIS1" matches "NAXIS1  "
    // exactly; the value is read from columns 11–30, and `stoi` skips the leading spaces: "NAXIS1
    // =                  440" gives 440.
    if (card.compare(0, 8, (keyword + "        ").substr(0, 8)) == 0) return std::stoi(card.substr(10, 20));
  }
  // A keyword missing from the first block reads as 0.
  return 0;
}

// astropy_pixels.py writes the primary array bottom row first; one grey channel.
bool fitsReference(const std::filesystem::path& file, ReferenceImage& image) {
  if (!pythonHas({"astropy.io.fits", "numpy"})) return false;
  const int width = image.width = headerNumber(file, "NAXIS1");
  const int height = image.height = headerNumber(file, "NAXIS2");
  TempDir dir;
  runPython(KELVO_SOURCE_DIR "/tests/fileIO/astropy_pixels.py", {dir.path().string(), file.string()});
  const std::vector<uint8_t> bytes = bytesOf(dir.path() / "0.f32");
  // Trailing bytes that do not fill a whole float are dropped.
  std::vector<float> grey(bytes.size() / sizeof(float));
  std::memcpy(grey.data(), bytes.data(), grey.size() * sizeof(float));
  if (static_cast<size_t>(width) * height != grey.size()) return true;  // rgba stays empty
  std::vector<float>& rgba = image.rgba;
  rgba.assign(grey.size() * 4, 0.0f);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Output row y reads source row height-1-y, which turns the bottom-first order around: with
      // a height of 3, row 0 comes from source row 2.
      const float v = grey[static_cast<size_t>(height - 1 - y) * width + x];
      float* out = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      out[0] = out[1] = out[2] = v;
      out[3] = 1;
    }
  }
  return true;
}

// pypng_pixels.py writes width, height, channels and bit depth, then the samples.
bool pngReference(const std::filesystem::path& file, ReferenceImage& image) {
  if (!pythonHas({"png", "PIL"})) return false;
  TempDir dir;
  runPython(KELVO_SOURCE_DIR "/tests/fileIO/pypng_pixels.py", {dir.path().string(), file.string()});
  const std::vector<uint8_t> bytes = bytesOf(dir.path() / "0.bin");
  int32_t header[4];
  // The four int32 values are copied in the machine's own byte order.
  std::memcpy(header, bytes.data(), sizeof header);
  image.width = header[0];
  image.height = header[1];
  // An 8-bit RGB file only: the fixture is one.
  if (header[2] != 3 || header[3] != 8) return true;
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  // Alpha is preset to 1 and only the three colour channels are overwritten below.
  image.rgba.assign(pixels * 4, 1.0f);
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) image.rgba[i * 4 + c] = bytes[sizeof header + i * 3 + c] / 255.0f;
  return true;
}

}  // namespace

std::filesystem::path realFitsFixture() {
  return testDataFile("ftools-fv/usr/share/doc/ftools-fv/examples/sample_data/ngc1316o.fit");
}

std::filesystem::path realPngFixture() {
  return testDataFile("libsixel-examples/usr/share/doc/libsixel-examples/examples/images/pngsuite/basic/basn2c08.png");
}

bool referenceImage(const std::filesystem::path& file, ReferenceImage& image) {
  return file.extension() == ".png" ? pngReference(file, image) : fitsReference(file, image);
}

}  // namespace kelvo::test

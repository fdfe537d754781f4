/*
 * Builds GPU test images from host float values and runs the Python reference script for the
 * analyzer tests. greyRgba spreads each value over red, green and blue, rgbaImage uploads such
 * RGBA data, and planeImage uploads it too, then copies its red channel into a one-channel image
 * with the testRedChannel compute shader. reference runs the script and parses its JSON output.
 * extractFits and extractMosaic have the script write a raw float plane into the given folder,
 * named after the input file's stem, and read it back with readPlane; writePlane writes the same
 * layout for the script to read.
 */
#include "analyzerTestSupport.h"

#include <fstream>
#include <stdexcept>

#include "gpu/computeDispatch.h"
#include "gpu/shader.h"
#include "python.h"
#include "testData.h"

namespace kelvo::test {

namespace fs = std::filesystem;

std::vector<float> greyRgba(const std::vector<float>& values) {
  std::vector<float> rgba(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) {
    rgba[i * 4 + 0] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = values[i];
    rgba[i * 4 + 3] = 1;
  }
  return rgba;
}

// The format holds four floats per pixel, so rgba should hold width * height * 4 values; only its
// data pointer is passed on.
std::unique_ptr<Image> rgbaImage(GpuContext& context, int width, int height, const std::vector<float>& rgba) {
  auto image = std::make_unique<Image>(context, width, height, VK_FORMAT_R32G32B32A32_SFLOAT);
  image->upload(rgba.data());
  return image;
}

std::unique_ptr<Image> planeImage(GpuContext& context, const Plane& plane) {
  const auto rgba = rgbaImage(context, plane.width, plane.height, greyRgba(plane.values));
  auto image = std::make_unique<Image>(context, plane.width, plane.height, VK_FORMAT_R32_SFLOAT);
  const auto shader = Shader::create(context, "testRedChannel");
  ComputeDispatch pass(context, *shader);
  pass.read("u_image", *rgba).write("u_out", *image);
  // Rounds up to whole tiles of 16 so the last partial tile is dispatched too: a width of 100
  // gives (100 + 15) / 16 = 7 groups.
  pass.submit(static_cast<uint32_t>((plane.width + 15) / 16), static_cast<uint32_t>((plane.height + 15) / 16));
  return image;
}

json::value reference(const std::vector<std::string>& args) {
  const std::string output = runPython(KELVO_SOURCE_DIR "/tests/analyzers/analyzer_reference.py", args);
  json::value value;
  std::string error;
  // The script's whole output must parse as one JSON value; if it does not, the parser's error
  // text is thrown.
  if (!value.from_string(output.c_str(), &error)) throw std::runtime_error("reference output: " + error);
  return value;
}

bool referenceAvailable() { return pythonHas({"numpy", "sep", "astropy", "photutils"}); }

Plane readPlane(const fs::path& path, int width, int height) {
  Plane plane{width, height, std::vector<float>(static_cast<size_t>(width) * height)};
  std::ifstream file(path, std::ios::binary);
  // The values are read as raw floats in host byte order; extra bytes after width * height floats
  // are ignored.
  file.read(reinterpret_cast<char*>(plane.values.data()),
            static_cast<std::streamsize>(plane.values.size() * sizeof(float)));
  // A file shorter than width * height floats leaves the stream failed, so the read throws instead
  // of returning a partly zero plane.
  if (!file) throw std::runtime_error("short plane file " + path.string());
  return plane;
}

Plane extractFits(const fs::path& fits, int hdu, const fs::path& folder) {
  const fs::path file = testDataFile(fits);
  // A missing test data file returns an empty Plane (0 x 0, no values), which the tests check to
  // skip.
  if (!fs::exists(file)) return {};
  const fs::path raw = folder / (fits.stem().string() + ".raw");
  // The script writes the plane to raw and reports its width and height in the JSON that readPlane
  // then needs.
  const json::value info = reference({"extract", file.string(), std::to_string(hdu), raw.string()});
  return readPlane(raw, info("width").as_int(), info("height").as_int());
}

Plane extractMosaic(const fs::path& rawFile, const fs::path& folder, std::string& pattern) {
  const fs::path file = testDataFile(rawFile);
  if (!fs::exists(file)) return {};
  const fs::path raw = folder / (rawFile.stem().string() + ".raw");
  const json::value info = reference({"mosaic", file.string(), raw.string()});
  // pattern is set only when the file exists; an early return leaves it unchanged.
  pattern = info("pattern").as_string();
  return readPlane(raw, info("width").as_int(), info("height").as_int());
}

fs::path writePlane(const Plane& plane, const fs::path& path) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(plane.values.data()),
             static_cast<std::streamsize>(plane.values.size() * sizeof(float)));
  // A failed open or write throws; the path is returned so a caller can hand it straight to
  // reference.
  if (!file) throw std::runtime_error("cannot write " + path.string());
  return path;
}

}  // namespace kelvo::test

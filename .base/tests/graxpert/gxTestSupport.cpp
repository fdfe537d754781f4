#include "gxTestSupport.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <random>
#include <stdexcept>

#include "python.h"

namespace kelvo::test {

json::value gxReference(const std::vector<std::string>& args) {
  // The script path is fixed from the source folder at build time. A parse failure throws with the
  // parser's own text.
  const std::string output = runPython(KELVO_SOURCE_DIR "/tests/graxpert/gx_reference.py", args);
  json::value value;
  std::string error;
  if (!value.from_string(output.c_str(), &error)) throw std::runtime_error("reference output: " + error);
  return value;
}

bool gxReferenceAvailable() { return pythonHas({"numpy"}); }

void writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
  std::ofstream file(path, std::ios::binary);
  // The file holds raw floats in the machine's byte order, with no header.
  file.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::vector<float> readFloats(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  // The stream opens at its end, so tellg gives the byte count. Trailing bytes that fall short of
  // a whole float are dropped.
  std::vector<float> values(static_cast<size_t>(file.tellg()) / sizeof(float));
  file.seekg(0);
  file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
  return values;
}

std::vector<float> noisyRgba(int width, int height, uint32_t seed, float level, float noise) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, noise);
  std::vector<float> rgba(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    // With the defaults the channel levels are 0.2, 0.22 and 0.24, plus Gaussian noise with a
    // standard deviation of 0.02. The same seed always gives the same picture.
    for (int c = 0; c < 3; ++c) rgba[i + c] = level * (1.0f + 0.1f * c) + normal(random);
    rgba[i + 3] = 1;
  }
  return rgba;
}

GxModelCall identityModel(int* calls) {
  return [calls](std::vector<float>& input, std::vector<float>& output) {
    if (calls) ++*calls;
    output = input;
  };
}

GxModelCall zeroModel(int* calls) {
  return [calls](std::vector<float>& input, std::vector<float>& output) {
    if (calls) ++*calls;
    output.assign(input.size(), 0.0f);
  };
}

GxModelCall tileMeanModel() {
  return [](std::vector<float>& input, std::vector<float>& output) {
    const double sum = std::accumulate(input.begin(), input.end(), 0.0);
    // The mean runs over the whole tensor across all channels, summed in double.
    output.assign(input.size(), static_cast<float>(sum / static_cast<double>(input.size())));
  };
}

double largestRelativeError(const std::vector<float>& a, const std::vector<float>& b, double floor) {
  if (a.size() != b.size()) return INFINITY;
  double worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]) / std::max(std::fabs(static_cast<double>(b[i])), floor));
  return worst;
}

}  // namespace kelvo::test

#pragma once
// What the GraXpert tests share: raw float files for the numpy reference
// (gx_reference.py), pseudo-random test pictures, and model stand-ins with the
// tensor behaviour of the tiny models.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "graxpert/gxModelCall.h"

namespace kelvo::test {

// Runs gx_reference.py and parses its JSON line; throws on failure.
json::value gxReference(const std::vector<std::string>& args);
bool gxReferenceAvailable();

void writeFloats(const std::filesystem::path& path, const std::vector<float>& values);
std::vector<float> readFloats(const std::filesystem::path& path);

// width x height RGBA: a sky level with noise per channel, alpha 1.
std::vector<float> noisyRgba(int width, int height, uint32_t seed, float level = 0.2f, float noise = 0.02f);

// Model stand-ins: output = input; output = 0; every output the mean of all inputs.
GxModelCall identityModel(int* calls = nullptr);
GxModelCall zeroModel(int* calls = nullptr);
GxModelCall tileMeanModel();

// The largest |a - b| / max(|b|, floor) over two lists of equal length.
double largestRelativeError(const std::vector<float>& a, const std::vector<float>& b, double floor = 1e-3);

}  // namespace kelvo::test

#pragma once
// Reads the binary PPM photos of the test data for the demosaicing tests.
#include <filesystem>

#include "demosaicReference.h"

namespace kelvo::test {

// A binary PPM (P6, maxval 255) scaled to [0, 1], alpha 1; throws error_t on a file
// that is missing or malformed.
RgbaImage readPpm(const std::filesystem::path& path);

}  // namespace kelvo::test

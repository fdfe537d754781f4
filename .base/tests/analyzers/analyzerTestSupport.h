#pragma once
// What the analyzer tests share: GPU images made from host values, frames of one
// value per pixel, and the independent references of analyzer_reference.py.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"

namespace kelvo::test {

// One value per pixel, row by row.
struct Plane {
  int width = 0;
  int height = 0;
  std::vector<float> values;
};

// RGBA pixels with each value in red, green and blue, alpha 1.
std::vector<float> greyRgba(const std::vector<float>& values);

std::unique_ptr<Image> rgbaImage(GpuContext& context, int width, int height, const std::vector<float>& rgba);
// A one-channel (R32F) image holding exactly the values.
std::unique_ptr<Image> planeImage(GpuContext& context, const Plane& plane);

// Runs analyzer_reference.py and parses its JSON line; throws on failure.
json::value reference(const std::vector<std::string>& args);
// True when Debian's Python has what the references need.
bool referenceAvailable();

// Frames from the fetched test data through the reference script: an image HDU of a
// FITS file, or a camera RAW's mosaic (its pattern in `pattern`). Empty when the file
// is missing.
Plane extractFits(const std::filesystem::path& fits, int hdu, const std::filesystem::path& folder);
Plane extractMosaic(const std::filesystem::path& raw, const std::filesystem::path& folder, std::string& pattern);
// A raw plane the reference script wrote.
Plane readPlane(const std::filesystem::path& path, int width, int height);
// The plane as the reference script's raw input.
std::filesystem::path writePlane(const Plane& plane, const std::filesystem::path& path);

// Test data paths.
inline const std::filesystem::path kHubbleFrame =
    "python-drizzle-testdata/usr/share/python-drizzle/test_data/j8bt06nyq_flt.fits";
inline const std::filesystem::path kThumbnailFrame =
    "python3-astroquery/usr/lib/python3/dist-packages/astroquery/astrometry_net/tests/data/thumbnail-image.fit";
inline const std::filesystem::path kCanonRaw = "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";

}  // namespace kelvo::test

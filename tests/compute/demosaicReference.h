#pragma once
// Plain CPU demosaicers for the tests: the RCD arithmetic of the "rcdDebayer" shader
// (same stages, same mirrored edges) and bilinear interpolation to compare it with,
// plus the helpers that turn a color photo into a mosaic and score a result.
// Images are RGBA floats, rows top to bottom; a mosaic keeps its value in red.
#include <vector>

namespace kelvo::test {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<float> pixels;  // width x height x 4
};

// The Bayer mosaic of a color image with red at (phaseX, phaseY) of each 2 x 2 cell:
// every pixel keeps the one channel its photosite sees, in red, alpha 1.
RgbaImage mosaicOf(const RgbaImage& color, int phaseX, int phaseY);

// The RCD demosaic as the GPU passes make it: sites that are not finite are filled
// from their color's neighbours for the results they reach, and have no data (NaN)
// themselves.
RgbaImage rcdReference(const RgbaImage& mosaic, int phaseX, int phaseY);
RgbaImage bilinearDemosaic(const RgbaImage& mosaic, int phaseX, int phaseY);

// Peak signal-to-noise ratio in dB over red, green and blue, for a peak of `peak`,
// leaving out `margin` pixels at each edge.
double psnr(const RgbaImage& reference, const RgbaImage& test, double peak, int margin);

}  // namespace kelvo::test

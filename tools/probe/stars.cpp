// kelvo-probe stars FILE: the stars the detector finds in a FITS file (primary image,
// rows top first as the frame loader holds them; a Bayer mosaic through the mosaic
// path), with the sky position of each through the file's WCS when it has one.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "astrometry/starDetector.h"
#include "fileIO/fitsReader.h"
#include "gpu/gpuContext.h"
#include "gpu/image.h"
#include "probe.h"

namespace kelvo::probe {
namespace {

// JSON has no NaN or infinity.
void printNumber(const char* name, double value) {
  if (std::isfinite(value)) {
    std::printf("\"%s\": %.9g", name, value);
  } else {
    std::printf("\"%s\": null", name);
  }
}

void printString(const std::string& text) {
  std::putchar('"');
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') std::printf("\\%c", c);
    else if (c < 0x20 || c == 0x7f) std::printf("\\u%04x", c);
    else std::putchar(c);
  }
  std::putchar('"');
}

int run(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kelvo-probe stars FILE\n");
    return 2;
  }
  FrameFile file;
  readFits(args[0], file);
  // The reader reversed the rows: the WCS and an even-height mosaic's phase follow.
  WCSModel wcs = file.astrometry.wcs;
  if (wcs.ok) wcs.flipVertical(file.height);
  const int phaseY = file.cfa && file.height % 2 == 0 ? 1 - file.phaseY : file.phaseY;

  GpuContext context;
  context.initHeadless();
  Image image(context, file.width, file.height, VK_FORMAT_R32G32B32A32_SFLOAT);
  image.upload(file.pixels.data());
  StarDetection d;
  {
    StarDetector detector(context);
    d = detector.extract(image, file.cfa, file.phaseX, phaseY);
  }

  std::printf("{\"path\": ");
  printString(args[0]);
  std::printf(", \"width\": %d, \"height\": %d, \"cfa\": %s, \"ok\": %s, \"candidates\": %u, ",
              file.width, file.height, file.cfa ? "true" : "false", d.ok ? "true" : "false",
              d.candidates);
  printNumber("sigma", d.sigma);
  std::printf(", ");
  printNumber("noise", d.noise);
  std::printf(", ");
  printNumber("thresholdSigma", d.thresholdSigma);
  std::printf(", ");
  printNumber("threshold", d.threshold);
  std::printf(", \"stars\": [");
  for (size_t k = 0; k < d.stars.size(); ++k) {
    const Star& s = d.stars[k];
    std::printf(k ? ", {" : "{");
    printNumber("x", s.x);
    std::printf(", ");
    printNumber("y", s.y);
    std::printf(", ");
    printNumber("flux", s.flux);
    std::printf(", ");
    printNumber("fwhm", s.fwhm);
    std::printf(", ");
    printNumber("fwhmMinor", s.fwhmMinor);
    std::printf(", ");
    printNumber("rankNumerator", s.rankNumerator);
    std::printf(", ");
    printNumber("fitExtra", s.fitExtra);
    if (wcs.ok) {
      const vec2 sky = wcs.pixelToSkyDeg(s.x, s.y);
      std::printf(", ");
      printNumber("ra", sky.x);
      std::printf(", ");
      printNumber("dec", sky.y);
    }
    std::printf("}");
  }
  std::printf("]}\n");
  return 0;
}

[[maybe_unused]] const bool registered = registerCommand({"stars", "FILE", &run});

}  // namespace
}  // namespace kelvo::probe

// kelvo-probe stars FILE: the stars the detector finds in a FITS file (primary image,
// rows top first as the frame loader holds them; a Bayer mosaic through the mosaic
// path), with the sky position of each through the file's WCS when it has one.
#include <cstdio>
#include <string>
#include <vector>

#include "astrometry/starDetector.h"
#include "gpuFrame.h"
#include "probe.h"

namespace kelvo::probe {
namespace {

int run(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  GpuFrame frame(args[0]);
  const FrameFile& file = frame.file;
  // Rows the reader reversed take the WCS with them; rows stored top first keep it.
  WCSModel wcs = file.astrometry.wcs;
  if (file.bottomUp) wcs.flipVertical(file.height);
  StarDetection d;
  {
    StarDetector detector(frame.context);
    d = detector.extract(*frame.image, file.cfa, file.phaseX, file.phaseY);
  }

  std::printf("{\"path\": ");
  printJsonString(args[0]);
  std::printf(", \"width\": %d, \"height\": %d, \"cfa\": %s, \"ok\": %s, \"candidates\": %u, ",
              file.width, file.height, file.cfa ? "true" : "false", d.ok ? "true" : "false",
              d.candidates);
  printJsonNumbers({{"sigma", d.sigma},
                    {"noise", d.noise},
                    {"thresholdSigma", d.thresholdSigma},
                    {"threshold", d.threshold},
                    {"fwhm", d.fwhm}});
  std::printf(", \"stars\": [");
  for (size_t k = 0; k < d.stars.size(); ++k) {
    const Star& s = d.stars[k];
    std::printf(k ? ", {" : "{");
    printJsonNumbers({{"x", s.x},
                      {"y", s.y},
                      {"flux", s.flux},
                      {"fwhm", s.fwhm},
                      {"fwhmMinor", s.fwhmMinor},
                      {"rankNumerator", s.rankNumerator},
                      {"fitExtra", s.fitExtra}});
    if (wcs.ok) {
      const vec2 sky = wcs.pixelToSkyDeg(s.x, s.y);
      std::printf(", ");
      printJsonNumbers({{"ra", sky.x}, {"dec", sky.y}});
    }
    std::printf("}");
  }
  std::printf("]}\n");
  return 0;
}

[[maybe_unused]] const bool registered = registerCommand({"stars", "FILE", &run});

}  // namespace
}  // namespace kelvo::probe

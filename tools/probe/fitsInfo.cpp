// kelvo-probe info FILE: a FITS file's primary header as the reader sees it.
// kelvo-probe wcs FILE X Y: the sky position of a pixel (FITS 1-based pixels in
// the file's own bottom-up rows, as other FITS tools count them).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ifile.h"
#include "fileIO/fitsFile.h"
#include "probe.h"

namespace kelvo::probe {
namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

int info(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  const IFile file(args[0]);
  FitsKeywords keywords;
  const FitsInfo fits = parseFitsHeader(file.data(), file.size(), args[0], keywords);
  const FrameAstrometry& a = fits.astrometry;
  const SkyFieldHint& hint = a.hint;
  std::printf("{\"path\": ");
  printJsonString(args[0]);
  std::printf(", \"width\": %d, \"height\": %d, \"channels\": %d, \"bitpix\": %d",
              fits.width, fits.height, fits.channels, fits.bitpix);
  std::printf(", \"bscale\": %.17g, \"bzero\": %.17g, \"unsigned16\": %s", fits.bscale, fits.bzero,
              flag(fits.unsigned16));
  std::printf(", \"bayer\": ");
  if (fits.cfa) printJsonString(fits.pattern);
  else std::printf("null");
  std::printf(", \"dataOffset\": %llu, \"dataBytes\": %llu",
              static_cast<unsigned long long>(fits.dataOffset),
              static_cast<unsigned long long>(fits.dataBytes));
  std::printf(", \"keywords\": {");
  bool first = true;
  for (const char* name : {"OBJECT", "DATE-OBS", "INSTRUME", "TELESCOP", "FILTER", "BAYERPAT",
                           "OBJCTRA", "OBJCTDEC", "RA", "DEC", "EXPTIME", "EXPOSURE", "NCOMBINE",
                           "SUBEXP", "FOCALLEN", "XPIXSZ", "CTYPE1", "CTYPE2"}) {
    const auto it = keywords.find(name);
    if (it == keywords.end()) continue;
    std::printf(first ? "" : ", ");
    first = false;
    printJsonString(name);
    std::printf(": ");
    printJsonString(it->second);
  }
  std::printf("}, \"exposure\": %s", a.hasExposure ? "" : "null");
  if (a.hasExposure) std::printf("%.17g", a.exposureSec);
  std::printf(", \"frameCount\": %d", a.frameCount);
  std::printf(", \"hint\": {\"hasRaDec\": %s, \"raHours\": %.17g, \"decDeg\": %.17g"
              ", \"hasScale\": %s, \"scaleDegPerPixel\": %.17g, \"hasRadius\": %s"
              ", \"radiusDeg\": %.17g, \"hasOptics\": %s}",
              flag(hint.hasRaDec), hint.raHours, hint.decDeg, flag(hint.hasScale),
              hint.scaleDegPerPixel, flag(hint.hasRadius), hint.radiusDeg, flag(hint.hasOptics));
  const WCSModel& w = a.wcs;
  std::printf(", \"wcs\": {\"ok\": %s, \"crval\": [%.17g, %.17g], \"crpix\": [%.17g, %.17g]"
              ", \"cd\": [%.17g, %.17g, %.17g, %.17g]}}\n",
              flag(w.ok), w.crval1, w.crval2, w.crpix1, w.crpix2, w.cd11, w.cd12, w.cd21, w.cd22);
  return 0;
}

int wcs(const std::vector<std::string>& args) {
  if (args.size() != 3) return 2;
  const FitsMappedFile fits = openFits(args[0]);
  const WCSModel& model = fits.info.astrometry.wcs;
  const double x = std::strtod(args[1].c_str(), nullptr);
  const double y = std::strtod(args[2].c_str(), nullptr);
  const vec2 sky = model.pixelToSkyDeg(x, y);
  std::printf("{\"ok\": %s, \"x\": %.17g, \"y\": %.17g, \"ra\": %.9g, \"dec\": %.9g}\n",
              flag(model.ok), x, y, sky.x, sky.y);
  return 0;
}

const bool registered = registerCommand({"info", "FILE", info}) &&
                        registerCommand({"wcs", "FILE X Y", wcs});

}  // namespace
}  // namespace kelvo::probe

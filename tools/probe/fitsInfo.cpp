// kelvo-probe info FILE: a FITS file's primary header as the reader sees it.
// kelvo-probe wcs FILE X Y: the sky position of a pixel (FITS 1-based pixels in
// the file's own bottom-up rows, as other FITS tools count them).
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/ifile.h"
#include "fileIO/fitsFile.h"
#include "probe.h"

namespace kelvo::probe {
namespace {

// Header numbers are doubles: printed so that they read back exactly.
constexpr int kExact = 17;

const char* flag(bool value) { return value ? "true" : "false"; }

// Prints the values as a JSON array at kExact digits; the separator is empty before the first
// value and ", " after it.
void printJsonArray(std::initializer_list<double> values) {
  std::printf("[");
  const char* separator = "";
  for (const double v : values) {
    std::printf("%s", separator);
    printJsonNumber(v, kExact);
    separator = ", ";
  }
  std::printf("]");
}

// Prints the primary header as one JSON object on one line and returns 0; the wrong number of
// arguments returns 2 before the file is opened.
int info(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  const IFile file(args[0]);
  FitsKeywords keywords;
  // Fills the keywords map as well as the returned FitsInfo; the keyword list below is looked up
  // in that map.
  const FitsInfo fits = parseFitsHeader(file.data(), file.size(), args[0], keywords);
  const FrameAstrometry& a = fits.astrometry;
  const SkyFieldHint& hint = a.hint;
  std::printf("{\"path\": ");
  printJsonString(args[0]);
  std::printf(", \"width\": %d, \"height\": %d, \"channels\": %d, \"bitpix\": %d",
              fits.width, fits.height, fits.channels, fits.bitpix);
  std::printf(", ");
  printJsonNumbers({{"bscale", fits.bscale}, {"bzero", fits.bzero}}, kExact);
  std::printf(", \"unsigned16\": %s", flag(fits.unsigned16));
  std::printf(", \"values\": ");
  printJsonString(fitsValuesName(fits.values));
  std::printf(", \"bayer\": ");
  // A frame without a colour filter mosaic prints null here instead of a pattern.
  if (fits.cfa) printJsonString(fits.pattern);
  else std::printf("null");
  // The casts make the values match %llu whatever integer type the offset and byte count have.
  std::printf(", \"dataOffset\": %llu, \"dataBytes\": %llu",
              static_cast<unsigned long long>(fits.dataOffset),
              static_cast<unsigned long long>(fits.dataBytes));
  std::printf(", \"keywords\": {");
  bool first = true;
  // Only these names are printed, in this order; a name absent from the header is skipped, not
  // printed as null.
  for (const char* name : {"OBJECT", "DATE-OBS", "INSTRUME", "TELESCOP", "FILTER", "BAYERPAT",
                           "OBJCTRA", "OBJCTDEC", "RA", "DEC", "EXPTIME", "EXPOSURE", "NCOMBINE",
                           "SUBEXP", "FOCALLEN", "XPIXSZ", "CTYPE1", "CTYPE2"}) {
    const auto it = keywords.find(name);
    if (it == keywords.end()) continue;
    // The first flag keeps a comma from coming before the first keyword printed.
    std::printf(first ? "" : ", ");
    first = false;
    printJsonString(name);
    std::printf(": ");
    printJsonString(it->second);
  }
  std::printf("}, \"exposure\": ");
  if (a.hasExposure) printJsonNumber(a.exposureSec, kExact);
  else std::printf("null");
  std::printf(", \"frameCount\": %d", a.frameCount);
  std::printf(", \"hint\": {\"hasRaDec\": %s, ", flag(hint.hasRaDec));
  // These numbers are printed even when the has flag beside them is false, so a reader checks the
  // flag first.
  printJsonNumbers({{"raHours", hint.raHours}, {"decDeg", hint.decDeg}}, kExact);
  std::printf(", \"hasScale\": %s, ", flag(hint.hasScale));
  printJsonNumbers({{"scaleDegPerPixel", hint.scaleDegPerPixel}}, kExact);
  std::printf(", \"hasRadius\": %s, ", flag(hint.hasRadius));
  printJsonNumbers({{"radiusDeg", hint.radiusDeg}}, kExact);
  std::printf(", \"hasOptics\": %s}", flag(hint.hasOptics));
  const WCSModel& w = a.wcs;
  std::printf(", \"wcs\": {\"ok\": %s, \"crval\": ", flag(w.ok));
  printJsonArray({w.crval1, w.crval2});
  std::printf(", \"crpix\": ");
  printJsonArray({w.crpix1, w.crpix2});
  std::printf(", \"cd\": ");
  printJsonArray({w.cd11, w.cd12, w.cd21, w.cd22});
  std::printf("}}\n");
  return 0;
}

int wcs(const std::vector<std::string>& args) {
  if (args.size() != 3) return 2;
  const FitsMappedFile fits = openFits(args[0]);
  const WCSModel& model = fits.info.astrometry.wcs;
  // strtod reads the leading number of the argument; text with no number reads as 0.
  const double x = std::strtod(args[1].c_str(), nullptr);
  const double y = std::strtod(args[2].c_str(), nullptr);
  // The coordinates go to the model as given, with no shift for the 1-based, bottom-up counting.
  const vec2 sky = model.pixelToSkyDeg(x, y);
  std::printf("{\"ok\": %s, ", flag(model.ok));
  printJsonNumbers({{"x", x}, {"y", y}}, kExact);
  std::printf(", ");
  // Unlike x and y, the sky position is printed without kExact, at the default precision.
  printJsonNumbers({{"ra", sky.x}, {"dec", sky.y}});
  std::printf("}\n");
  return 0;
}

// Because of &&, "wcs" is registered only if registering "info" returns true.
const bool registered = registerCommand({"info", "FILE", info}) &&
                        registerCommand({"wcs", "FILE X Y", wcs});

}  // namespace
}  // namespace kelvo::probe

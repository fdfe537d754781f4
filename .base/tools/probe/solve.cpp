// kelvo-probe solve FILE RA DEC SCALE [RADIUS] [DBDIR]: plate-solves a FITS file (its
// luminance, rows top first) from a hint, RA and Dec in degrees and the scale in
// arcseconds per pixel, searching RADIUS degrees (5). With DBDIR the solver reads the
// star database there; without, the file goes through the application's hinted solve
// and its installed database, with that path's checks. Prints the WCS (memory rows)
// with the sky position of the image centre, and the solver's diagnostics.
#include <atomic>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "astrometry/hintedPlateSolve.h"
#include "astrometry/plateSolver/solve.h"
#include "fileIO/fitsReader.h"
#include "probe.h"

namespace kelvo::probe {
namespace {

bool parseNumber(const std::string& text, double& value) {
  size_t used = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == text.size();
}

// Prints a solve's outcome; both results carry the same members.
template <class Result>
void printResult(const std::string& path, const Result& r) {
  const WCSModel& w = r.wcs;
  std::printf("{\"path\": ");
  printJsonString(path);
  std::printf(", \"solved\": %s, \"cancelled\": %s, \"error\": ", r.solved ? "true" : "false",
              r.cancelled ? "true" : "false");
  printJsonString(r.error);
  std::printf(", \"wcs\": {\"ok\": %s, \"width\": %d, \"height\": %d, ", w.ok ? "true" : "false",
              w.width, w.height);
  printJsonNumbers({{"crval1", w.crval1},
                    {"crval2", w.crval2},
                    {"crpix1", w.crpix1},
                    {"crpix2", w.crpix2},
                    {"cd11", w.cd11},
                    {"cd12", w.cd12},
                    {"cd21", w.cd21},
                    {"cd22", w.cd22}},
                   17);
  const vec2 centre = w.pixelToSkyDeg((w.width + 1) / 2.0, (w.height + 1) / 2.0);
  std::printf(", ");
  printJsonNumbers({{"centreRa", centre.x}, {"centreDec", centre.y}, {"arcsecPerPixel", w.pixelScaleDeg() * 3600}});
  const plateSolver::SolveDiagnostics& d = r.diagnostics;
  std::printf("}, \"diagnostics\": {\"detected\": %d, \"verified\": %d, ", d.detected, d.verified);
  printJsonNumbers({{"rms", d.rms}, {"seconds", d.seconds}});
  std::printf(", \"database\": ");
  printJsonString(d.database);
  std::printf(", \"summary\": ");
  printJsonString(d.summary);
  std::printf("}}\n");
}

int run(const std::vector<std::string>& args) {
  if (args.size() < 4 || args.size() > 6) return 2;
  double ra = 0, dec = 0, scale = 0, radius = 5;
  if (!parseNumber(args[1], ra) || !parseNumber(args[2], dec) || !parseNumber(args[3], scale) ||
      (args.size() > 4 && !parseNumber(args[4], radius))) {
    return 2;
  }
  HintedPlateSolveRequest request;
  readFitsLuminance(args[0], request.width, request.height, request.luminance);
  request.hint.raHours = ra / 15;
  request.hint.decDeg = dec;
  request.hint.scaleDegPerPixel = scale / 3600;
  request.hint.hasRaDec = request.hint.hasScale = true;
  request.searchRadiusDeg = radius;
  const std::atomic<bool> cancel = false;
  if (args.size() <= 5) {
    const HintedPlateSolveResult r = runHintedPlateSolve(std::move(request), cancel);
    printResult(args[0], r);
    return r.solved ? 0 : 1;
  }
  plateSolver::SolveInput input;
  input.pixels = std::move(request.luminance);
  input.width = request.width;
  input.height = request.height;
  input.hint = request.hint;
  input.searchRadiusDeg = radius;
  input.catalogDir = args[5];
  const plateSolver::SolveResult r = plateSolver::solve(std::move(input), cancel);
  printResult(args[0], r);
  return r.solved ? 0 : 1;
}

[[maybe_unused]] const bool registered =
    registerCommand({"solve", "FILE RA DEC SCALE [RADIUS] [DBDIR]", &run}) && registerHostOnly("solve");

}  // namespace
}  // namespace kelvo::probe

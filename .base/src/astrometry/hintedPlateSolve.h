#pragma once
// The one way the rest of the program plate-solves an image: a luminance buffer and a
// pointing hint, solved against the installed star database, refused when too few
// stars verify or when the world coordinates fail plain sanity checks. Blocking, for
// the "background" thread; holds no state, so two callers may solve at once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "astrometry/frameAstrometry.h"
#include "astrometry/plateSolver/solve.h"
#include "astrometry/wcsModel.h"

namespace kelvo {

struct HintedPlateSolveRequest {
  SkyFieldHint hint;  // has-RA/Dec and has-scale are read, with RA, Dec and scale
  int32_t width = 0, height = 0;
  double searchRadiusDeg = 0;
  int32_t reserved = 0;  // handed to the solver unchanged
  std::vector<float> luminance;  // width x height, row by row
  // The search's progress (cells tried, cells in all) on the solving thread; may be empty.
  std::function<void(int tried, int cells)> progress;
};

struct HintedPlateSolveResult {
  bool solved = false;
  bool cancelled = false;
  WCSModel wcs;
  plateSolver::SolveDiagnostics diagnostics;
  std::string error;  // empty when solved
};

// Never throws for the failures it reports: each ends with solved false and a text.
HintedPlateSolveResult runHintedPlateSolve(const HintedPlateSolveRequest& request, const std::atomic<bool>& cancel);
// The same, handing the request's luminance to the solver instead of copying it.
HintedPlateSolveResult runHintedPlateSolve(HintedPlateSolveRequest&& request, const std::atomic<bool>& cancel);

// True when the WCS passes every check (error untouched); else false with the first
// failing check's message.
bool validateHintedPlateSolveWcs(const WCSModel& wcs, const SkyFieldHint& hint, double searchRadiusDeg,
                                 std::string& error);

// Great-circle distance in degrees between two points in degrees, in single precision.
double angular_separation_deg(double ra1, double dec1, double ra2, double dec2);

namespace detail {
// What runHintedPlateSolve makes of the solver's result for the request.
HintedPlateSolveResult acceptSolve(plateSolver::SolveResult solved, const HintedPlateSolveRequest& request);
}  // namespace detail

}  // namespace kelvo

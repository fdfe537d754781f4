/*
 * Plate-solves a luminance buffer near a pointing hint with plateSolver::solve, then decides
 * whether to accept the answer. runHintedPlateSolve first checks that the star database is
 * installed, that the buffer size equals width × height, and that the hint is usable. It then
 * fills the solver input with fixed detection settings. acceptSolve turns cancellation, too few
 * verified stars, or a WCS that fails validateHintedPlateSolveWcs into an unsolved result with a
 * message. No state is shared.
 */
#include "astrometry/hintedPlateSolve.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "astrometry/astapInstall.h"
#include "common/log.h"

namespace kelvo {

namespace {

// acceptSolve's error text states this count; change the two together.
constexpr int kMinVerifiedStars = 30;

bool allFinite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Checks only that values are finite and that |Dec| ≤ 90; RA is not range-checked here.
bool validCorner(const vec2& sky) {
  return std::isfinite(sky.x) && std::isfinite(sky.y) && std::fabs(sky.y) <= 90;
}

// The hint is usable only with finite values: a NaN scale or position would pass
// the flag tests and reach the solver as if it were a pointing.
bool hintUsable(const SkyFieldHint& hint) {
  return hint.hasRaDec && hint.hasScale && hint.scaleDegPerPixel > 0 &&
         allFinite({hint.raHours, hint.decDeg, hint.scaleDegPerPixel});
}

}  // namespace

// The clamp stops float rounding past ±1 from sending NaN into acos. Example: (0°, 0°) to (90°,
// 0°) gives cosine 0, which is 90°.
double angular_separation_deg(double ra1, double dec1, double ra2, double dec2) {
  constexpr float kRadians = float(M_PI / 180.0);
  const float a1 = float(ra1) * kRadians, d1 = float(dec1) * kRadians;
  const float a2 = float(ra2) * kRadians, d2 = float(dec2) * kRadians;
  const float cosine = std::sin(d1) * std::sin(d2) + std::cos(d1) * std::cos(d2) * std::cos(a1 - a2);
  const float angle = std::acos(std::clamp(cosine, -1.0f, 1.0f));
  return double(angle / kRadians);
}

bool validateHintedPlateSolveWcs(const WCSModel& wcs, const SkyFieldHint& hint, double searchRadiusDeg,
                                 std::string& error) {
  const double w = wcs.width, h = wcs.height;
  if (!wcs.ok || wcs.width < 1 || wcs.height < 1) {
    error = "invalid WCS dimensions";
    return false;
  }
  if (!allFinite({wcs.crval1, wcs.crval2, wcs.crpix1, wcs.crpix2, wcs.cd11, wcs.cd12, wcs.cd21, wcs.cd22})) {
    error = "WCS contains a non-finite value";
    return false;
  }
  if (wcs.crval1 < 0 || wcs.crval1 >= 360 || std::fabs(wcs.crval2) > 90) {
    error = "WCS centre is outside celestial coordinate bounds";
    return false;
  }
  // Allows the reference pixel up to a quarter of the image beyond each edge. Example: width 1000
  // accepts crpix1 from -250 to 1251.
  if (wcs.crpix1 < -0.25 * w || wcs.crpix1 > 1.25 * w + 1 || wcs.crpix2 < -0.25 * h || wcs.crpix2 > 1.25 * h + 1) {
    error = "WCS reference pixel is unreasonably far outside the image";
    return false;
  }
  double i11 = 0, i12 = 0, i21 = 0, i22 = 0;
  // Only the success of the inversion is used; the inverse itself is discarded.
  if (!wcs.invert(i11, i12, i21, i22)) {
    error = "WCS CD matrix is singular";
    return false;
  }
  const double scaleDeg = wcs.pixelScaleDeg();
  const double arcsec = scaleDeg * 3600;
  if (!std::isfinite(arcsec) || arcsec > 3600 || arcsec < 0.01) {
    error = "WCS pixel scale is unreasonable";
    return false;
  }
  // The scale must lie within a factor of 2 of the hint. Example: a hint of 1″/px accepts 0.5″ to
  // 2″.
  if (hint.hasScale && hint.scaleDegPerPixel > 0) {
    const double ratio = scaleDeg / hint.scaleDegPerPixel;
    if (ratio < 0.5 || ratio > 2) {
      error = "WCS pixel scale differs from the supplied hint by more than 2x";
      return false;
    }
  }
  if (hint.hasRaDec) {
    // (w+1)/2 is the 1-based FITS centre, and RA hours × 15 converts to degrees. The allowed
    // distance is max(search radius, 0.1°) plus the field's radius. Example: a 2° search with a
    // 0.5° field radius allows 2.5°.
    const vec2 centre = wcs.pixelToSkyDeg((w + 1) / 2, (h + 1) / 2);
    const double d = angular_separation_deg(hint.raHours * 15, hint.decDeg, centre.x, centre.y);
    if (!std::isfinite(d) || d > std::max(searchRadiusDeg, 0.1) + wcs.radiusDeg()) {
      error = "WCS centre falls outside the requested search area";
      return false;
    }
  }
  // The four outer corners of the 1-based pixel grid, at the half-pixel edges.
  for (const auto& [x, y] : {std::pair{0.5, 0.5}, {w + 0.5, 0.5}, {0.5, h + 0.5}, {w + 0.5, h + 0.5}}) {
    if (!validCorner(wcs.pixelToSkyDeg(x, y))) {
      error = "WCS produces an invalid image corner";
      return false;
    }
  }
  return true;
}

namespace detail {

HintedPlateSolveResult acceptSolve(plateSolver::SolveResult solved, const HintedPlateSolveRequest& request) {
  HintedPlateSolveResult result{solved.solved, solved.cancelled, std::move(solved.wcs),
                                std::move(solved.diagnostics), std::move(solved.error)};
  // Cancellation overrides a solve that succeeded.
  if (result.cancelled) {
    result.solved = false;
    if (result.error.empty()) result.error = "cancelled";
  } else if (result.solved && result.diagnostics.verified >= 1 &&
             result.diagnostics.verified < kMinVerifiedStars) {
    result.solved = false;
    result.error = "solution has fewer than 30 verified stars";
  } else if (result.solved &&
             !validateHintedPlateSolveWcs(result.wcs, request.hint, request.searchRadiusDeg, result.error)) {
    result.solved = false;
  }
  return result;
}

}  // namespace detail

HintedPlateSolveResult runHintedPlateSolve(const HintedPlateSolveRequest& request, const std::atomic<bool>& cancel) {
  // Copies the request so the rvalue overload can move the luminance out of the copy.
  HintedPlateSolveRequest copy = request;
  return runHintedPlateSolve(std::move(copy), cancel);
}

HintedPlateSolveResult runHintedPlateSolve(HintedPlateSolveRequest&& request, const std::atomic<bool>& cancel) {
  HintedPlateSolveResult result;
  // The catalogue path is read before the install check so the missing-database log line can name
  // it.
  const std::string catalog = astapCatalogDir().string();
  auto& log = log_file::global();
  if (!astapInstalled()) {
    result.error = astapMissingMessage();
    log.message("[plateSolve] %s: %s", result.error.c_str(), catalog.c_str());
    return result;
  }
  // The product is taken in 64 bits so that large frames cannot overflow int32.
  if (request.luminance.empty() || request.width < 1 || request.height < 1 ||
      int64_t(request.width) * int64_t(request.height) != int64_t(request.luminance.size())) {
    result.error = "plate solve requires a luminance pixel buffer";
    return result;
  }
  if (!hintUsable(request.hint)) {
    result.error = "hinted solve requires RA, Dec, and pixel scale";
    return result;
  }
  log.message("[plateSolve] catalog: %s", catalog.c_str());
  plateSolver::SolveInput input;
  input.pixels = std::move(request.luminance);
  input.width = request.width;
  input.height = request.height;
  input.hint = request.hint;
  input.searchRadiusDeg = request.searchRadiusDeg;
  input.reserved = request.reserved;
  // Fixed for every hinted solve; the request cannot change them.
  input.maxStars = 500;
  input.quadTolerance = 0.007;
  input.minHfd = 0.7;
  input.catalogDir = catalog;
  input.progress = request.progress;
  // request's luminance has been moved out by now; acceptSolve reads only hint and
  // searchRadiusDeg, which are still intact.
  return detail::acceptSolve(plateSolver::solve(std::move(input), cancel), request);
}

}  // namespace kelvo

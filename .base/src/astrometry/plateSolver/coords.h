#pragma once
// The plate solver's geometry: the tangent-plane (standard) coordinates of a sky
// point, the square spiral of candidate field centres, least squares by Givens
// rotations, the six-constant plate solution and its TAN world coordinates. All
// angles in radians. Pure functions; any thread.
#include <cstdint>
#include <vector>

#include "astrometry/plateSolver/quads.h"

namespace kelvo::plateSolver::detail {

// xi = a x + b y + c, eta = d x + e y + f: a 0-based pixel (column, row) to
// tangent-plane arcseconds.
struct PlateConstants {
  double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
};

// unit 1: arcseconds. xi grows towards decreasing RA.
void equatorialStandard(double ra0, double dec0, double ra, double dec, double unit, double& xi,
                        double& eta);
// ra wrapped into [0, 2pi).
void standardEquatorial(double ra0, double dec0, double xi, double eta, double unit, double& ra,
                        double& dec);
double angSep(double ra1, double dec1, double ra2, double dec2);

// The cells of a square spiral around (0, 0): (0, 0), (1, 0), (1, 1), (0, 1), (-1, 1), ...
// covering |x|, |y| <= limit.
struct SpiralSearch {
  int x = 0, y = 0;
  int dx = 0, dy = -1;
  uint64_t count = 0;
  int limit = 0;
  bool done = false;

  bool next(int& outX, int& outY);
};

// Least squares: one column per unknown. False with no columns, fewer equations than
// unknowns, columns of unequal length or a singular system.
bool lsqFit(const std::vector<std::vector<double>>& columns, const std::vector<double>& rhs,
            std::vector<double>& solution);
bool fitAffine(const Points& imagePoints, const Points& catalogPoints, PlateConstants& constants);
// fitAffine, refused when the two axes' scales differ by more than about 10 %.
bool solvePlateConstants(const Points& imagePoints, const Points& catalogPoints,
                         PlateConstants& constants);

// The constants of matched quad centres, some of which may be false matches: the pair
// farthest from the fit is dropped, one at a time, while it lies beyond
// max(3 x the median residual, tolerance) (arcseconds) or the fit is refused. The
// lists keep the pairs used. False once no more than minPairs (at least 3) are left.
bool fitMatchedCentres(Points& imagePoints, Points& catalogPoints, double tolerance, size_t minPairs,
                       PlateConstants& constants);

struct WcsTerms {
  double crval1 = 0, crval2 = 0;  // degrees
  double crpix1 = 0, crpix2 = 0;  // FITS 1-based, at the image centre
  double cd11 = 0, cd12 = 0, cd21 = 0, cd22 = 0;  // degrees per pixel
};
WcsTerms deriveWcs(double ra0, double dec0, const PlateConstants& k, int width, int height);

}  // namespace kelvo::plateSolver::detail

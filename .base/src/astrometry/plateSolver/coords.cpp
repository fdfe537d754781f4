/*
 * Converts between sky positions and tangent-plane standard coordinates, measures angular
 * separation, steps through a square spiral of grid cells, and fits six-constant plate solutions
 * by least squares. lsqFit reduces a column-stored matrix to triangular form by Givens rotations
 * and back-substitutes. fitAffine calls it twice on the same columns (x, y, 1), once for xi and
 * once for eta. solvePlateConstants and fitMatchedCentres add the axis-scale check, and
 * fitMatchedCentres also drops outliers. deriveWcs turns accepted constants into FITS reference
 * values and CD terms at the image centre.
 */
#include "astrometry/plateSolver/coords.h"

#include <algorithm>
#include <cmath>

namespace kelvo::plateSolver::detail {

void equatorialStandard(double ra0, double dec0, double ra, double dec, double unit, double& xi,
                        double& eta) {
  // 648000 arcseconds make pi radians, so u is one unit in radians, and dividing by d * u returns
  // the projection in that unit.
  const double u = unit * M_PI / 648000;
  const double delta = ra - ra0;
  const double d = (std::cos(dec0) * std::cos(dec) * std::cos(delta) + std::sin(dec0) * std::sin(dec)) * u;
  xi = -(std::cos(dec) * std::sin(delta)) / d;
  eta = (std::cos(dec0) * std::sin(dec) - std::cos(delta) * std::sin(dec0) * std::cos(dec)) / d;
}

void standardEquatorial(double ra0, double dec0, double xi, double eta, double unit, double& ra,
                        double& dec) {
  const double u = unit * M_PI / 648000;
  const double x = u * xi, y = u * eta;
  ra = ra0 + std::atan2(-x, std::cos(dec0) - y * std::sin(dec0));
  // fmod keeps the sign of its argument, so a negative angle is lifted by 2pi, and a tiny negative
  // one can round up to exactly 2pi, which the next line folds to 0.
  ra = std::fmod(ra, 2 * M_PI);
  if (ra < 0) ra += 2 * M_PI;
  if (ra >= 2 * M_PI) ra = 0;
  dec = std::asin((std::sin(dec0) + y * std::cos(dec0)) / std::sqrt(1 + x * x + y * y));
}

double angSep(double ra1, double dec1, double ra2, double dec2) {
  const double c = std::sin(dec1) * std::sin(dec2) + std::cos(ra1 - ra2) * std::cos(dec1) * std::cos(dec2);
  return std::acos(std::clamp(c, -1.0, 1.0));
}

bool SpiralSearch::next(int& outX, int& outY) {
  if (done) return false;
  if (count > 0) {
    // The walk turns at the four corners of each ring: x == y at the upper right and lower left, x
    // == -y at the upper left, and x == 1 - y at the lower right, which is one step past the
    // corner so that the next ring widens. Traced from dx 0, dy -1: (0,0), then a turn at x == y
    // gives (1,0), a turn at x == 1 - y gives (1,1), then (0,1), (-1,1) and a turn to (-1,0).
    if (x == y || (x < 0 && x == -y) || (x > 0 && x == 1 - y)) {
      const int turned = dx;
      dx = -dy;
      dy = turned;
    }
    x += dx;
    y += dy;
  }
  ++count;
  // With limit 1 the walk finishes ring 1 at (1,-1), steps on to (2,-1) and stops there, so every
  // cell with |x| and |y| up to limit is returned.
  if (x > limit) {
    done = true;
    return false;
  }
  outX = x;
  outY = y;
  return true;
}

bool lsqFit(const std::vector<std::vector<double>>& columns, const std::vector<double>& rhs,
            std::vector<double>& solution) {
  const size_t n = columns.size(), m = rhs.size();
  if (n == 0 || m < n) return false;
  for (const auto& column : columns) {
    if (column.size() != m) return false;
  }
  // Each rotation mixes row j with a lower row i so that a[j][i] becomes zero, and applies the
  // same mix to b. Once every column is done, the top n rows hold an upper-triangular system.
  std::vector<std::vector<double>> a = columns;  // a[column][row]
  std::vector<double> b = rhs;
  for (size_t j = 0; j < n; ++j) {
    for (size_t i = j + 1; i < m; ++i) {
      const double p = a[j][j], q = a[j][i];
      if (q == 0) continue;
      double c = 0, s = 1;
      if (std::fabs(p) >= 1e-10 * std::fabs(q)) {
        const double r = std::hypot(p, q);
        c = p / r;
        s = q / r;
      }
      for (size_t k = j; k < n; ++k) {
        const double top = a[k][j], bottom = a[k][i];
        a[k][j] = c * top + s * bottom;
        a[k][i] = -s * top + c * bottom;
      }
      const double top = b[j], bottom = b[i];
      b[j] = c * top + s * bottom;
      b[i] = -s * top + c * bottom;
    }
  }
  solution.assign(n, 0);
  for (size_t j = n; j-- > 0;) {
    if (std::fabs(a[j][j]) <= 1e-30) return false;
    double sum = b[j];
    for (size_t k = j + 1; k < n; ++k) sum -= a[k][j] * solution[k];
    solution[j] = sum / a[j][j];
  }
  return true;
}

bool fitAffine(const Points& imagePoints, const Points& catalogPoints, PlateConstants& constants) {
  const size_t n = imagePoints.size();
  if (n < 3 || catalogPoints.size() != n) return false;
  std::vector<std::vector<double>> columns(3, std::vector<double>(n, 1.0));
  std::vector<double> xi(n), eta(n);
  for (size_t k = 0; k < n; ++k) {
    columns[0][k] = imagePoints[k].first;
    columns[1][k] = imagePoints[k].second;
    xi[k] = catalogPoints[k].first;
    eta[k] = catalogPoints[k].second;
  }
  std::vector<double> first, second;
  if (!lsqFit(columns, xi, first) || !lsqFit(columns, eta, second)) return false;
  constants = {first[0], first[1], first[2], second[0], second[1], second[2]};
  return true;
}

namespace {

// The two axes have nearly the same scale.
bool axesAgree(const PlateConstants& k) {
  // Both sums are squared lengths, so the 0.9 to 1.1 band is about 5 % on the scales themselves.
  // For example, a 1, b 0, d 0 and e 1.04 give 0.925 and pass, while e 1.06 gives 0.89 and fails.
  // The 1e-8 keeps the denominator above zero.
  const double ratio = (k.a * k.a + k.b * k.b) / (k.d * k.d + k.e * k.e + 1e-8);
  return ratio >= 0.9 && ratio <= 1.1;
}

}  // namespace

bool solvePlateConstants(const Points& imagePoints, const Points& catalogPoints,
                         PlateConstants& constants) {
  PlateConstants fitted;
  if (!fitAffine(imagePoints, catalogPoints, fitted) || !axesAgree(fitted)) return false;
  constants = fitted;
  return true;
}

bool fitMatchedCentres(Points& imagePoints, Points& catalogPoints, double tolerance, size_t minPairs,
                       PlateConstants& constants) {
  std::vector<double> residuals, sorted;
  for (;;) {
    PlateConstants k;
    if (!fitAffine(imagePoints, catalogPoints, k)) return false;
    const size_t n = imagePoints.size();
    residuals.resize(n);
    size_t worst = 0;
    for (size_t i = 0; i < n; ++i) {
      const auto [x, y] = imagePoints[i];
      residuals[i] = std::hypot(k.a * x + k.b * y + k.c - catalogPoints[i].first,
                                k.d * x + k.e * y + k.f - catalogPoints[i].second);
      if (residuals[i] > residuals[worst]) worst = i;
    }
    sorted = residuals;
    std::nth_element(sorted.begin(), sorted.begin() + long(n / 2), sorted.end());
    // For example, residuals 1, 2, 3 and 30 with tolerance 5 give an upper median of 3 and a bound
    // of max(9, 5) = 9, so the pair at 30 is removed on this pass.
    if (residuals[worst] <= std::max(3 * sorted[n / 2], tolerance) && axesAgree(k)) {
      constants = k;
      return true;
    }
    if (n <= std::max<size_t>(minPairs, 3)) return false;
    imagePoints.erase(imagePoints.begin() + long(worst));
    catalogPoints.erase(catalogPoints.begin() + long(worst));
  }
}

WcsTerms deriveWcs(double ra0, double dec0, const PlateConstants& k, int width, int height) {
  const double l = (width - 1) / 2.0, m = (height - 1) / 2.0;
  const double xi = k.c + k.a * l + k.b * m, eta = k.f + k.d * l + k.e * m;
  WcsTerms t;
  double ra = 0, dec = 0;
  standardEquatorial(ra0, dec0, xi, eta, 1, ra, dec);
  t.crval1 = ra * 180 / M_PI;
  t.crval2 = dec * 180 / M_PI;
  t.crpix1 = l + 1;
  t.crpix2 = m + 1;
  // The xi and eta here grow towards decreasing RA, so a and b are negated to give the first axis
  // the sign FITS uses. Dividing by 3600 turns arcseconds per pixel into degrees per pixel.
  t.cd11 = -k.a / 3600;
  t.cd12 = -k.b / 3600;
  t.cd21 = k.d / 3600;
  t.cd22 = k.e / 3600;
  return t;
}

}  // namespace kelvo::plateSolver::detail

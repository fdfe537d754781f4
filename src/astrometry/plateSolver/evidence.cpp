#include "astrometry/plateSolver/evidence.h"

#include <algorithm>
#include <cmath>

namespace kelvo::plateSolver::detail {

double chancePairs(const std::vector<Star>& imageStars, const std::vector<Star>& catalogStars,
                   const PlateConstants& k, double radius, int width, int height) {
  const double det = k.a * k.e - k.b * k.d;
  if (std::fabs(det) < 1e-12 || width < 1 || height < 1) return 0;
  // Mesh cells of about a tenth of the image's side; each star's density is that of the
  // 3 x 3 cells around it, which a lone pair does not change much.
  constexpr int kSide = 10;
  const int nx = std::min(kSide, width), ny = std::min(kSide, height);
  const double cellW = double(width) / nx, cellH = double(height) / ny;
  std::vector<int> counts(size_t(nx) * size_t(ny), 0);
  const auto cellOf = [&](double x, double y, int& i, int& j) {
    i = std::clamp(int(std::floor((x + 0.5) / cellW)), 0, nx - 1);
    j = std::clamp(int(std::floor((y + 0.5) / cellH)), 0, ny - 1);
  };
  for (const Star& s : imageStars) {
    int i = 0, j = 0;
    cellOf(s.x, s.y, i, j);
    ++counts[size_t(j) * size_t(nx) + size_t(i)];
  }
  const double disc = M_PI * radius * radius;
  double expected = 0;
  for (const Star& c : catalogStars) {
    const double u = c.x - k.c, v = c.y - k.f;
    const double x = (k.e * u - k.b * v) / det, y = (k.a * v - k.d * u) / det;
    if (x < -0.5 || y < -0.5 || x > width - 0.5 || y > height - 0.5) continue;
    int i = 0, j = 0;
    cellOf(x, y, i, j);
    int stars = 0, cells = 0;
    for (int jj = std::max(j - 1, 0); jj <= std::min(j + 1, ny - 1); ++jj) {
      for (int ii = std::max(i - 1, 0); ii <= std::min(i + 1, nx - 1); ++ii) {
        stars += counts[size_t(jj) * size_t(nx) + size_t(ii)];
        ++cells;
      }
    }
    const double density = stars / (cells * cellW * cellH);
    expected += -std::expm1(-density * disc);
  }
  return expected;
}

double log10PoissonTail(double expected, size_t count) {
  if (!(expected > 0)) return count == 0 ? 0 : -INFINITY;
  if (double(count) <= expected) return 0;
  // The first term and the sum of the ratios of the rest to it, which fall faster than
  // a geometric series once past the mean.
  const double first = -expected + double(count) * std::log(expected) - std::lgamma(double(count) + 1);
  double sum = 1, term = 1;
  for (size_t j = count + 1; term > 1e-17 * sum; ++j) {
    term *= expected / double(j);
    sum += term;
  }
  return std::min(0.0, (first + std::log(sum)) / std::log(10.0));
}

}  // namespace kelvo::plateSolver::detail

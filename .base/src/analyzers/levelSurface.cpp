/*
 * Fits a least-squares polynomial surface in normalised coordinates. fit starts at a cubic and
 * lowers the degree until there are at least twice as many points as coefficients. It then builds
 * the normal equations and solves them by LU factorisation. at evaluates the stored coefficients
 * in the same monomial order. A failed fit leaves degree 0 with zero coefficients, so at returns
 * 0.
 */
#include "analyzers/levelSurface.h"

#include <cstdint>

#include "analyzers/luFactor.h"

namespace kelvo {
namespace {

int termCount(int degree) { return (degree + 1) * (degree + 2) / 2; }

// The monomials nx^i ny^j with i + j <= degree, lowest degree first.
void monomials(double nx, double ny, int degree, double* terms) {
  // For degree 2 the order is 1, nx, ny, nx^2, nx ny, ny^2, the order at() must sum in.
  int k = 0;
  for (int d = 0; d <= degree; ++d) {
    for (int j = 0; j <= d; ++j) {
      double value = 1;
      for (int p = 0; p < d - j; ++p) value *= nx;
      for (int p = 0; p < j; ++p) value *= ny;
      terms[k++] = value;
    }
  }
}

}  // namespace

bool LevelSurface::fit(const std::vector<Point>& points) {
  coefficients_.fill(0);
  degree_ = 0;
  if (points.empty()) return false;
  int degree = 3;
  while (degree > 0 && points.size() < 2u * static_cast<size_t>(termCount(degree))) --degree;
  const int n = termCount(degree);

  // Normal equations in double precision: on [-1, 1] the cubic's columns are well
  // enough conditioned for them.
  std::vector<double> matrix(static_cast<size_t>(n) * n, 0.0);
  std::vector<double> rhs(n, 0.0);
  double terms[kMaxTerms];
  for (const Point& p : points) {
    monomials(p.nx, p.ny, degree, terms);
    for (int r = 0; r < n; ++r) {
      // Each point adds the outer product of its monomials, so the matrix stays symmetric.
      for (int c = 0; c < n; ++c) matrix[static_cast<size_t>(r) * n + c] += terms[r] * terms[c];
      rhs[r] += terms[r] * p.level;
    }
  }
  std::vector<int32_t> pivots;
  if (!luFactorise(matrix, n, pivots)) return false;
  luSolve(matrix, n, pivots, rhs);
  for (int k = 0; k < n; ++k) coefficients_[k] = rhs[k];
  degree_ = degree;
  return true;
}

float LevelSurface::at(float nx, float ny) const {
  double terms[kMaxTerms];
  monomials(nx, ny, degree_, terms);
  double value = 0;
  // termCount(degree_) matches the count fit solved for, so unused coefficients are never read.
  for (int k = 0; k < termCount(degree_); ++k) value += coefficients_[k] * terms[k];
  return static_cast<float>(value);
}

}  // namespace kelvo

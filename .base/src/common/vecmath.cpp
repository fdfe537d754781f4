/*
 * Defines the 3 x 3 column-major matrix operations: a shared identity, product, determinant and
 * inverse. Element (row, column) is stored at m[column * 3 + row] throughout.
 */
#include "common/vecmath.h"

#include <cmath>

namespace kelvo {

const mat3& mat3::identity() {
  // This function-local static is built once and shared; the default member initializer already
  // makes it the identity.
  static const mat3 instance;
  return instance;
}

mat3 operator*(const mat3& a, const mat3& b) {
  mat3 r;
  for (int column = 0; column < 3; ++column) {
    for (int row = 0; row < 3; ++row) {
      float sum = 0;
      // Computes r(row, column) = sum over k of a(row, k) * b(k, column), indexed in column-major
      // order.
      for (int k = 0; k < 3; ++k) sum += a.m[k * 3 + row] * b.m[column * 3 + k];
      r.m[column * 3 + row] = sum;
    }
  }
  return r;
}

double determinant(const mat3& m) {
  const auto e = [&m](int row, int column) { return static_cast<double>(m.m[column * 3 + row]); };
  // Expands along the first row.
  return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
         e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

mat3 inverseOrIdentity(const mat3& m, double epsilon) {
  const double det = determinant(m);
  // The negated test also sends a NaN determinant to the identity.
  if (!(std::fabs(det) > epsilon)) return mat3{};
  const auto e = [&m](int row, int column) { return static_cast<double>(m.m[column * 3 + row]); };
  mat3 r;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      // The cofactor of (column, row), transposed into (row, column).
      const int r0 = (column + 1) % 3, r1 = (column + 2) % 3;
      const int c0 = (row + 1) % 3, c1 = (row + 2) % 3;
      // The cyclic row and column order supplies the cofactor sign: for row 0 and column 1 this
      // gives e20 e01... more exactly e(2,1) e(0,2) - e(2,2) e(0,1), which is minus the minor of
      // (1,0).
      const double cofactor = e(r0, c0) * e(r1, c1) - e(r0, c1) * e(r1, c0);
      r.m[column * 3 + row] = static_cast<float>(cofactor / det);
    }
  }
  return r;
}

}  // namespace kelvo

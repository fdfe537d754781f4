/*
 * A mat3 holds 3 x 3 floats column by column, at index column * 3 + row. Each element of the
 * product sums a's row times b's column.
 */
#include "common/vecmath.h"

namespace kelvo {

const mat3& mat3::identity() {
  static const mat3 instance;
  return instance;
}

mat3 operator*(const mat3& a, const mat3& b) {
  mat3 r;
  for (int column = 0; column < 3; ++column) {
    for (int row = 0; row < 3; ++row) {
      float sum = 0;
      for (int k = 0; k < 3; ++k) sum += a.m[k * 3 + row] * b.m[column * 3 + k];
      r.m[column * 3 + row] = sum;
    }
  }
  return r;
}

}  // namespace kelvo
